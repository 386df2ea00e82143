# Sourced by the accounts tests: the folder where udisks2 mounts an account's drives, as it makes
# it (/media/<account>: root's, 0750, an ACL that lets that account alone in). Each one made is
# added to the caller's media_made, whose folders the caller removes at its end.
udisks_folder() {
  local who=$1 folder="/media/$1"
  mkdir -p /media
  mkdir -m 0750 "$folder" && media_made+=("$folder") && chmod 0750 "$folder" &&
    setfacl -m "u:$who:r-x" "$folder"
}
