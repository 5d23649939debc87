// Version information read from the block generated into the program.
#include "support/versioninfo.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "support/sysfiles.h"

namespace qwin {
namespace {

// The program's own file, compared by identity so that another name for it (a link) still counts.
bool IsProgramFile(const std::string& file_name) {
  struct stat a {}, b {};
  // stat follows symbolic links, and hard links share device and inode, so both match. A copy of
  // the program has its own inode and does not.
  return !file_name.empty() && ::stat(file_name.c_str(), &a) == 0 && ::stat("/proc/self/exe", &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string VersionText(uint32_t ms, uint32_t ls) {
  char buf[64];
  // Each 32-bit half packs two 16-bit numbers, high one first: ms 0x00010002 and ls 0x00030004
  // give "1,2,3,4".
  std::snprintf(buf, sizeof buf, "%u,%u,%u,%u", ms >> 16, ms & 0xFFFFu, ls >> 16, ls & 0xFFFFu);
  return buf;
}

}  // namespace

CQVersionInfo::CQVersionInfo(const void* module) {
  if (module) Load(module);
}

bool CQVersionInfo::Load(const void* module) {
  const std::string name = qstd::SysGetModuleFileName(module);
  if (name.empty()) return false;
  return LoadFile(name);
}

bool CQVersionInfo::LoadFile(const std::string& file_name) {
  if (!IsProgramFile(file_name)) return false;  // the object stays as it was
  block_ = &kProgramVersionBlock;
  translation_ = block_->translation;
  return true;
}

void CQVersionInfo::Release() {
  block_ = nullptr;
  translation_ = 0;
}

// A failed load is not remembered, so the next reader tries again. After Release, a reader loads
// the program's own block once more.
bool CQVersionInfo::EnsureLoaded() { return block_ || Load(nullptr); }

std::string CQVersionInfo::GetString(const std::string& name, uint32_t translation) {
  if (!EnsureLoaded()) return {};
  if (translation == 0) translation = translation_;
  if (translation != block_->translation) return {};
  // Names are compared exactly, including case, and the first match wins. A missing name and a
  // present but empty value look the same to the caller.
  for (uint32_t i = 0; i < block_->string_count; ++i)
    if (name == block_->strings[i].name) return block_->strings[i].value;
  return {};
}

bool CQVersionInfo::GetFixedInfo(CQFixedFileInfo* out) {
  if (!EnsureLoaded()) return false;
  // A null out is allowed and turns the call into a test for a block.
  if (out) std::memcpy(out, &block_->fixed, sizeof *out);
  return true;
}

std::string CQVersionInfo::GetFileVersion() {
  CQFixedFileInfo f {};
  return GetFixedInfo(&f) ? VersionText(f.file_version_ms, f.file_version_ls) : std::string();
}

std::string CQVersionInfo::GetProductVersion() {
  CQFixedFileInfo f {};
  return GetFixedInfo(&f) ? VersionText(f.product_version_ms, f.product_version_ls) : std::string();
}

std::string CQVersionInfo::GetBanner(bool with_notice, const void* module) {
  CQVersionInfo info;
  if (!info.Load(module)) return {};
  std::string banner = info.GetProductName() + " - " + info.GetInternalName() + " V" + info.GetFileVersionText();
  if (with_notice) banner += "\n" + info.GetLegalCopyright() + "\n";
  if (banner.size() > 4095) banner.resize(4095);  // the banner's documented bound
  return banner;
}

}  // namespace qwin
