// The resources that cmake/WindowsResources.cmake compiles into every Windows program, read back
// from the built programs through the system's own calls, the ones Explorer uses: the tool's icon
// as the first icon, the version information of the product and the project's version, and the
// manifest; and what that manifest makes of a process started under it.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;

// The resource types, named for the wide calls.
const wchar_t* const kIcon = MAKEINTRESOURCEW(3);        // RT_ICON
const wchar_t* const kGroupIcon = MAKEINTRESOURCEW(14);  // RT_GROUP_ICON
const wchar_t* const kManifest = MAKEINTRESOURCEW(24);   // RT_MANIFEST

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::wstring wide(const std::string& utf8) {
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string narrow(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Every program built with the resources (QFU_WINDOWS_PROGRAMS: their files, "|" between them).
std::vector<fs::path> programs() {
  std::vector<fs::path> out;
  std::stringstream list(QFU_WINDOWS_PROGRAMS);
  for (std::string file; std::getline(list, file, '|');) out.push_back(fs::path(wide(file)));
  return out;
}

// A program's resources, loaded as a data file: nothing of it runs.
class Resources {
 public:
  explicit Resources(const fs::path& program)
      : module_(LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Resources() {
    if (module_) FreeLibrary(module_);
  }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  bool loaded() const { return module_ != nullptr; }

  // The bytes of the resource, empty when there is none.
  std::string bytes(const wchar_t* type, WORD id) const {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (!found) return {};
    const char* begin = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    return begin ? std::string(begin, SizeofResource(module_, found)) : std::string();
  }

  // The names of the resources of a type, in the order the system lists them (0 for a named one).
  std::vector<WORD> ids(const wchar_t* type) const {
    std::vector<WORD> out;
    EnumResourceNamesW(
        module_, type,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) -> BOOL {
          reinterpret_cast<std::vector<WORD>*>(list)->push_back(
              IS_INTRESOURCE(name) ? static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name)) : 0);
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&out));
    return out;
  }

 private:
  HMODULE module_;
};

template <typename T>
T read_at(const std::string& bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// One image of an icon: its size and colour depth as its directory gives them, and its bytes.
struct IconImage {
  unsigned width, height, bits;
  std::string bytes;
};

// The images of an .ico file: a 6-byte header, then a 16-byte entry for each that gives its place.
std::vector<IconImage> ico_images(const std::string& file) {
  std::vector<IconImage> out;
  const auto count = read_at<std::uint16_t>(file, 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const auto size = read_at<std::uint32_t>(file, entry + 8);
    const auto offset = read_at<std::uint32_t>(file, entry + 12);
    if (offset > file.size()) break;
    out.push_back({read_at<std::uint8_t>(file, entry), read_at<std::uint8_t>(file, entry + 1),
                   read_at<std::uint16_t>(file, entry + 6), file.substr(offset, size)});
  }
  return out;
}

// The images of a program's icon group: the same header, then a 14-byte entry for each that
// names the RT_ICON resource holding it.
std::vector<IconImage> group_images(const Resources& resources, WORD group) {
  std::vector<IconImage> out;
  const std::string dir = resources.bytes(kGroupIcon, group);
  const auto count = read_at<std::uint16_t>(dir, 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 14 * i;
    out.push_back({read_at<std::uint8_t>(dir, entry), read_at<std::uint8_t>(dir, entry + 1),
                   read_at<std::uint16_t>(dir, entry + 6),
                   resources.bytes(kIcon, read_at<std::uint16_t>(dir, entry + 12))});
  }
  return out;
}

TEST(WindowsResources, EachProgramShowsTheToolsIconFirst) {
  const auto expected = ico_images(read_file(fs::path(QFU_SOURCE_DIR) / "resources" / "tool.ico"));
  ASSERT_FALSE(expected.empty());
  for (const fs::path& program : programs()) {
    SCOPED_TRACE(program.string());
    Resources resources(program);
    ASSERT_TRUE(resources.loaded()) << GetLastError();
    const auto groups = resources.ids(kGroupIcon);
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups.front(), 1) << "Explorer shows the first icon group";
    const auto images = group_images(resources, groups.front());
    ASSERT_EQ(images.size(), expected.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(std::to_string(expected[i].width) + "x" + std::to_string(expected[i].height));
      EXPECT_EQ(images[i].width, expected[i].width);
      EXPECT_EQ(images[i].height, expected[i].height);
      EXPECT_EQ(images[i].bits, expected[i].bits);
      EXPECT_TRUE(images[i].bytes == expected[i].bytes) << "not the image of tool.ico";
    }
  }
}

// A program's version information, as Explorer's properties of the file show it.
class VersionInfo {
 public:
  explicit VersionInfo(const fs::path& program) {
    DWORD ignored = 0;
    data_.resize(GetFileVersionInfoSizeW(program.c_str(), &ignored));
    if (!data_.empty() && !GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(data_.size()), data_.data()))
      data_.clear();
  }
  bool present() const { return !data_.empty(); }

  const VS_FIXEDFILEINFO* fixed() const { return static_cast<const VS_FIXEDFILEINFO*>(value(L"\\")); }

  // A string of the block that the first translation names, which is where Explorer looks.
  std::string text(const std::wstring& name) const {
    const auto* translation = static_cast<const WORD*>(value(L"\\VarFileInfo\\Translation"));
    if (!translation) return "(no translation)";
    wchar_t block[64];
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    const auto* text = static_cast<const wchar_t*>(value(block + name));
    return text ? narrow(text) : "(none)";
  }

 private:
  const void* value(const std::wstring& path) const {
    void* found = nullptr;
    UINT size = 0;
    if (data_.empty() || !VerQueryValueW(data_.data(), path.c_str(), &found, &size) || size == 0) return nullptr;
    return found;
  }
  std::vector<char> data_;
};

TEST(WindowsResources, EachProgramNamesTheProductItsFileAndTheProjectsVersion) {
  // The four numbers of the project's version, missing ones 0.
  unsigned numbers[4] = {};
  std::sscanf(QFU_PROJECT_VERSION, "%u.%u.%u.%u", &numbers[0], &numbers[1], &numbers[2], &numbers[3]);
  for (const fs::path& program : programs()) {
    SCOPED_TRACE(program.string());
    VersionInfo info(program);
    ASSERT_TRUE(info.present()) << GetLastError();
    const VS_FIXEDFILEINFO* fixed = info.fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    for (DWORD ms : {fixed->dwFileVersionMS, fixed->dwProductVersionMS}) EXPECT_EQ(ms, numbers[0] << 16 | numbers[1]);
    for (DWORD ls : {fixed->dwFileVersionLS, fixed->dwProductVersionLS}) EXPECT_EQ(ls, numbers[2] << 16 | numbers[3]);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    EXPECT_EQ(info.text(L"ProductName"), "Quorlen Firmware Upgrador");
    EXPECT_EQ(info.text(L"ProductVersion"), QFU_PROJECT_VERSION);
    EXPECT_EQ(info.text(L"FileVersion"), QFU_PROJECT_VERSION);
    EXPECT_EQ(info.text(L"CompanyName"), QFU_COMPANY_NAME);
    EXPECT_EQ(info.text(L"LegalCopyright"), QFU_LEGAL_COPYRIGHT);
    EXPECT_EQ(info.text(L"OriginalFilename"), narrow(program.filename().wstring()));
    EXPECT_EQ(info.text(L"FileDescription").rfind("Quorlen Firmware Upgrador", 0), 0u) << info.text(L"FileDescription");
  }
}

TEST(WindowsResources, EachProgramCarriesTheManifest) {
  const std::string manifest =
      read_file(fs::path(QFU_SOURCE_DIR) / "packaging" / "windows" / "quorlen-upgrador.manifest");
  // What the manifest is there for, so that an edit that drops one of them is seen.
  for (const char* setting :
       {"<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>",
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""})
    EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
  for (const fs::path& program : programs()) {
    SCOPED_TRACE(program.string());
    Resources resources(program);
    ASSERT_TRUE(resources.loaded()) << GetLastError();
    // Manifest 1 is the one the loader reads when the process starts.
    EXPECT_EQ(resources.ids(kManifest), std::vector<WORD>{1});
    EXPECT_TRUE(resources.bytes(kManifest, 1) == manifest) << resources.bytes(kManifest, 1);
  }
}

// Under the manifest's UTF-8 code page the C runtime's narrow calls take and give UTF-8: a file
// name that no other code page holds whole comes through fopen, and main() gets its argument as
// UTF-8. The probe is built with the programs' resources.
TEST(WindowsManifest, TheNarrowCallsOfAProgramUnderItTakeUtf8) {
  const fs::path folder = scratch_folder("qfu manifest ");
  const fs::path output = folder.parent_path() / (folder.filename().wstring() + L".out");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  const std::wstring probe = fs::path(QFU_MANIFEST_PROBE).wstring();
  std::wstring line = L"\"" + probe + L"\" \"Zo\u00eb \u4e2d.txt\"";
  PROCESS_INFORMATION info{};
  BOOL started =
      CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup, &info);
  CloseHandle(out);
  ASSERT_TRUE(started) << GetLastError();
  CloseHandle(info.hThread);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);

  const std::string said = read_file(output);
  EXPECT_NE(said.find("acp 65001\n"), std::string::npos) << said;
  EXPECT_NE(said.find("narrow-file Zo\xC3\xAB \xE4\xB8\xAD.txt\n"), std::string::npos) << said;
  EXPECT_NE(said.find("narrow-argument 5a 6f c3 ab 20 e4 b8 ad 2e 74 78 74\n"), std::string::npos) << said;
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::remove(output, ec);
}

}  // namespace
}  // namespace qfu::test
