// Version information of the program: the version block built into the executable, and its banner.
#pragma once
#include <cstdint>
#include <string>

namespace qwin {

// The fixed part of a version block: thirteen 32-bit values, as stored by the platform it comes from.
struct CQFixedFileInfo {
  uint32_t signature;
  uint32_t struct_version;
  uint32_t file_version_ms;
  uint32_t file_version_ls;
  uint32_t product_version_ms;
  uint32_t product_version_ls;
  uint32_t flags_mask;
  uint32_t flags;
  uint32_t os;
  uint32_t type;
  uint32_t subtype;
  uint32_t date_ms;
  uint32_t date_ls;
};
static_assert(sizeof(CQFixedFileInfo) == 52, "fixed file information is 52 bytes");

// One string value of a version block.
struct CQVersionString {
  const char* name;
  const char* value;
};

// A version block: the translation (language << 16 | code page), its string values and the fixed part.
struct CQVersionBlock {
  uint32_t translation;
  const CQVersionString* strings;
  uint32_t string_count;
  CQFixedFileInfo fixed;
};

// The block generated at build time from the project's name and version, linked into the executable.
extern const CQVersionBlock kProgramVersionBlock;

// Reads the version block of a module. Only the program's own file has one here; every other file
// answers empty, as a file without a version resource does.
class CQVersionInfo {
 public:
  // A module is named by any address inside it; null loads nothing yet, and the readers then load the
  // program's own block on first use.
  explicit CQVersionInfo(const void* module = nullptr);
  ~CQVersionInfo() { Release(); }

  bool Load(const void* module);
  bool LoadFile(const std::string& file_name);
  void Release();

  // The value at "\StringFileInfo\<translation as %08x>\<name>"; translation 0 means the block's own.
  std::string GetString(const std::string& name, uint32_t translation = 0);
  std::string GetFileVersionText() { return GetString("FileVersion"); }
  std::string GetInternalName() { return GetString("InternalName"); }
  std::string GetLegalCopyright() { return GetString("LegalCopyright"); }
  std::string GetProductName() { return GetString("ProductName"); }
  bool GetFixedInfo(CQFixedFileInfo* out);
  // "%u,%u,%u,%u" of the fixed file or product version; empty without a block.
  std::string GetFileVersion();
  std::string GetProductVersion();
  uint32_t Translation() const { return translation_; }

  // "<product> - <internal name> V<file version>"; with the notice, a line break, the copyright text and a
  // final line break follow. Empty when the module has no block.
  static std::string GetBanner(bool with_notice, const void* module = nullptr);

 private:
  bool EnsureLoaded();
  const CQVersionBlock* block_ = nullptr;
  uint32_t translation_ = 0;
};

}  // namespace qwin
