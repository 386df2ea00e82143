// The desktop's store for small secrets (on Linux the Secret Service on the session bus, through
// libsecret), so that a secret need not lie in the program's own files.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/known_folders.h"

namespace ov {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret kept under `key`; nullopt when there is none. Fails with one text when the store
  // does not answer. A locked store answers at once, as if it held nothing (reading would ask
  // the user to unlock it).
  virtual Result<std::optional<std::string>> lookup(const std::string& key) = 0;
  // Keeps `secret` under `key`, replacing what was there; `label` is what the desktop shows. A
  // locked store refuses.
  virtual Status store(const std::string& key, const std::string& label,
                       const std::string& secret) = 0;
  // Removing a key that holds nothing succeeds; so does removing one a locked store hides, which
  // it keeps.
  virtual Status remove(const std::string& key) = 0;
};

struct SecretStoreLimits {
  // Finding the store: connecting to the session bus and asking whether the service runs.
  std::chrono::milliseconds probe{300};
  // Each later lookup, store or removal (a locked collection may ask the desktop to unlock it).
  std::chrono::milliseconds call{1000};
};

// The secret service of the desktop session when one is running and answers within the probe
// limit; nullptr otherwise. It never starts a bus or a service: without a session bus address in
// `env` (or with one that would start a bus), or with no program owning the service's name, it
// gives nullptr at once.
std::shared_ptr<SecretStore> find_desktop_secret_store(const EnvLookup& env,
                                                       SecretStoreLimits limits = {});

}  // namespace ov
