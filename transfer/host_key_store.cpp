// The store of known host keys in the registry layer.
#include "transfer/host_key_store.h"

#include "support/registry.h"
#include "support/strutil.h"

namespace dolv {
namespace {

// Fingerprints are hex text: letter case says nothing, and a hand-edited value may carry blanks.
bool SameKey(const std::string& stored, const std::string& key) {
  return qstd::StrEqualNoCase(qstd::StrTrim(stored), qstd::StrTrim(key));
}

}  // namespace

HostKeyCheck CheckHostKey(const std::string& name, const std::string& key, std::string* stored) {
  std::string standing;
  qwin::CQRegKey store;
  // A key that stands and matches needs no write: a store that only reads still recognises it.
  if (store.Open(qwin::RegHive::CurrentUser, kHostKeyStoreKey) && store.QueryString(name, standing)) {
    if (stored) *stored = standing;
    return SameKey(standing, key) ? HostKeyCheck::Matches : HostKeyCheck::Changed;
  }
  if (!store.Create(qwin::RegHive::CurrentUser, kHostKeyStoreKey)) return HostKeyCheck::NotKept;
  // Nothing stood when read: stored only if that is still so under the lock; otherwise what another holder
  // stored meanwhile decides.
  switch (store.SetStringIf(name, nullptr, key, &standing)) {
    case qwin::CQRegKey::SetIf::Stored:
      if (stored) *stored = key;
      return HostKeyCheck::Kept;
    case qwin::CQRegKey::SetIf::Differs:
      if (stored) *stored = standing;
      return SameKey(standing, key) ? HostKeyCheck::Matches : HostKeyCheck::Changed;
    case qwin::CQRegKey::SetIf::Failed:
      break;
  }
  return HostKeyCheck::NotKept;
}

HostKeyReplace ReplaceHostKey(const std::string& name, const std::string& shown, const std::string& accepted,
                              std::string* stored) {
  qwin::CQRegKey store;
  if (!store.Create(qwin::RegHive::CurrentUser, kHostKeyStoreKey)) return HostKeyReplace::NotKept;
  std::string standing;
  const qwin::CQRegKey::SetIf r = store.SetStringIf(name, &shown, accepted, &standing);
  if (stored) *stored = standing;
  if (r == qwin::CQRegKey::SetIf::Stored) return HostKeyReplace::Replaced;
  if (r == qwin::CQRegKey::SetIf::Failed) return HostKeyReplace::NotKept;
  return SameKey(standing, accepted) ? HostKeyReplace::Replaced : HostKeyReplace::Moved;
}

bool OverwriteHostKey(const std::string& name, const std::string& key) {
  qwin::CQRegKey store;
  return store.Create(qwin::RegHive::CurrentUser, kHostKeyStoreKey) && store.SetString(name, key);
}

std::string HostKeyStoreFile() { return qwin::RegHiveFile(qwin::RegHive::CurrentUser); }

}  // namespace dolv
