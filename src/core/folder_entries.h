// The entries of a folder of the launcher's own, listed and removed without following a link.
#pragma once

#include <string>
#include <vector>

namespace ov {

// The names in the folder open as dirfd, without "." and "..", in the listing's order; none when
// it cannot be listed.
std::vector<std::string> entry_names(int dirfd);

// Removes `name` in the folder open as dirfd, with everything below it, when it is a folder
// itself (not a link to one) owned by this account. Below it a link is removed as a link, never
// followed, and nothing outside the folder is touched. Returns true once the folder is gone; a
// part that cannot be removed stays, with the folders that hold it.
bool remove_own_folder(int dirfd, const std::string& name);

}  // namespace ov
