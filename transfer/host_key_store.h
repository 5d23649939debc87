// The store of known host keys: the SFTP host keys and the HTTPS certificate pins of the adapters, one value
// per host in the current user's hive of the registry layer. Every first key is kept by compare-and-store under
// the hive's lock, which holds across processes: of two connections (or a viewer and a command-line auto-sync)
// that meet a host for the first time, only the first keeps its key, and the other is compared with it.
#pragma once
#include <string>

namespace dolv {

// Where the known host keys live (current user's hive of the registry layer), one value per host.
inline constexpr char kHostKeyStoreKey[] = "Software\\Pindral\\DolvViewer\\Hosts";

enum class HostKeyCheck {
  Matches,  // the key stored for the host, ignoring letter case
  Kept,     // none was stored: this one now is
  Changed,  // another key is stored for the host (handed out in *stored)
  NotKept,  // none was stored and this one could not be (or the store could not be read)
};

// Compares the key a host showed with the one stored under name, and keeps it there when none stands.
HostKeyCheck CheckHostKey(const std::string& name, const std::string& key, std::string* stored);

enum class HostKeyReplace {
  Replaced,  // the key the user was shown was replaced, or the accepted key already stood
  Moved,     // meanwhile another key was stored (handed out in *stored): asked about again at the next contact
  NotKept,   // the store could not be written
};

// Replaces the key the user was shown as the stored one (shown: exactly as read from the store) by the one
// the user accepted, only while it still stands.
HostKeyReplace ReplaceHostKey(const std::string& name, const std::string& shown, const std::string& accepted,
                              std::string* stored);

// Writes the key whatever stands, for the setting that accepts and stores any key; false when it could not.
bool OverwriteHostKey(const std::string& name, const std::string& key);

// The file the store lives in, for the user's message when it cannot be written.
std::string HostKeyStoreFile();

}  // namespace dolv
