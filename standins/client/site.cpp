#include "standins/client/site.h"

#include <windows.h>

#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace standin {
namespace {

namespace fs = std::filesystem;

constexpr char kUserKey[] = R"(SOFTWARE\Norvan\)";

void ClearUserSettings() {
    for (const char* key : {"MAVMediaStream", "ThirdPartyPlugin"}) {
        RegDeleteTreeA(HKEY_CURRENT_USER, (kUserKey + std::string(key)).c_str());
    }
}

template <class Value>
void WriteUserValue(const std::string& key, const char* name, DWORD type, Value value) {
    if (RegSetKeyValueA(HKEY_CURRENT_USER, (kUserKey + key).c_str(), name, type, &value,
                        sizeof value) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot write the setting " + std::string(name));
    }
}

// The stand-ins change settings and the trusted roots, which is fit for a throw-away prefix only.
void TrustTheThrowAwayRoot() {
    if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")) {
        throw std::runtime_error("the stand-ins run under Wine only");
    }
    std::ifstream file(BuildFolder().parent_path() / "certificates/root.der", std::ios::binary);
    const std::vector<BYTE> root(std::istreambuf_iterator<char>(file), {});
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, root.data(), root.size(), CERT_STORE_ADD_USE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    if (!added) throw std::runtime_error("cannot trust the test root");
}

void Copy(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        throw std::runtime_error("cannot install " + from.string());
    }
}

fs::path Siblings() {
    return BuildFolder() / "siblings";
}

std::vector<fs::path> AllSiblings() {
    std::vector<fs::path> all;
    for (const fs::path& file : fs::recursive_directory_iterator(Siblings())) {
        if (file.extension() == ".exe" || file.extension() == ".dll") {
            all.push_back(file.lexically_relative(Siblings()));
        }
    }
    return all;
}

// An engine keeps its program's file until it has ended, soon after its pipe closed.
void RemoveWhenUnused(const fs::path& file) {
    constexpr int kAttempts = 600;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::error_code error;
        if (fs::remove(file, error) || !error) return;
        Sleep(100);
    }
}

std::wstring SearchPathVariable() {
    std::wstring value(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    value.resize(GetEnvironmentVariableW(L"PATH", value.data(), value.size()));
    return value;
}

}  // namespace

Site::Site() : previous_(fs::current_path()), previous_search_path_(SearchPathVariable()) {
    static int sites = 0;
    if (sites++ == 0) TrustTheThrowAwayRoot();
    folder_ = fs::temp_directory_path() /
              (L"Lumora \u00e9\u0416 " + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(sites));
    fs::create_directories(folder_);
    for (const fs::path& sibling : AllSiblings()) Copy(Siblings() / sibling, Installed(sibling));
    fs::current_path(folder_);
    ClearUserSettings();
}

Site::~Site() {
    ClearUserSettings();
    SetEnvironmentVariableW(L"PATH", previous_search_path_.c_str());
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    for (const fs::path& sibling : AllSiblings()) RemoveWhenUnused(Installed(sibling));
    fs::remove_all(folder_, ignored);
}

// The install dialog, the one sibling in a folder of its own, is the one below the current
// directory.
fs::path Site::Installed(const fs::path& sibling) const {
    return (sibling.has_parent_path() ? folder_ : ProgramFolder()) / sibling;
}

fs::path Site::Original(const fs::path& sibling, std::optional<Flaw> flaw) {
    fs::path original = Siblings() / sibling;
    if (flaw == Flaw::kUnsigned) original += ".unsigned";
    if (flaw == Flaw::kMisnamed) original += ".misnamed";
    return original;
}

void Site::Spoil(const fs::path& sibling, Flaw flaw) const {
    const fs::path installed = Installed(sibling);
    fs::remove(installed);
    if (flaw == Flaw::kMissing) return;
    Copy(Original(sibling, flaw), installed);
    if (flaw == Flaw::kTampered) {  // A letter of the DOS stub's text: the file would still run.
        std::fstream(installed, std::ios::in | std::ios::out | std::ios::binary)
            .seekp(0x50)
            .put('!');
    }
}

void Site::Misplace(const fs::path& sibling, Place place) const {
    const fs::path on_path = folder_ / "on the path";
    for (const fs::path& folder : {ProgramFolder(), folder_, on_path}) fs::remove(folder / sibling);
    if (place == Place::kFolderOnPath) {
        SetEnvironmentVariableW(L"PATH", (on_path.wstring() + L';' + SearchPathVariable()).c_str());
    }
    Copy(Original(sibling), (place == Place::kFolderOnPath ? on_path : folder_) / sibling);
}

void WriteUserSetting(const std::string& key, const char* name, std::uint32_t value) {
    WriteUserValue(key, name, REG_DWORD, value);
}

void WriteUserSetting(const std::string& key, const char* name, std::uint64_t value) {
    WriteUserValue(key, name, REG_QWORD, value);
}

std::optional<std::uint64_t> ReadUserSetting(const std::string& key, const char* name) {
    std::uint64_t value = 0;
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, (kUserKey + key).c_str(), name,
                     RRF_RT_REG_DWORD | RRF_RT_REG_QWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

ScopedVariable::ScopedVariable(const char* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableA(name_, value.c_str());
}

ScopedVariable::~ScopedVariable() {
    SetEnvironmentVariableA(name_, nullptr);
}

}  // namespace standin
