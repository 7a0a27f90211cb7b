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

}  // namespace

fs::path BuildFolder() {
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    return fs::path(program).parent_path();
}

Site::Site() : previous_(fs::current_path()) {
    static int sites = 0;
    if (sites++ == 0) TrustTheThrowAwayRoot();
    folder_ = fs::temp_directory_path() /
              (L"Lumora \u00e9\u0416 " + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(sites));

    const fs::path siblings = BuildFolder() / "siblings";
    for (const fs::path& file : fs::recursive_directory_iterator(siblings)) {
        if (file.extension() == ".exe" || file.extension() == ".dll") {
            Copy(file, folder_ / file.lexically_relative(siblings));
        }
    }
    fs::current_path(folder_);
    ClearUserSettings();
}

Site::~Site() {
    ClearUserSettings();
    std::error_code ignored;  // An engine that has not ended yet keeps its file.
    fs::current_path(previous_, ignored);
    fs::remove_all(folder_, ignored);
}

void Site::Spoil(const fs::path& sibling, Flaw flaw) const {
    const fs::path installed = folder_ / sibling;
    fs::path original = BuildFolder() / "siblings" / sibling;
    fs::remove(installed);
    if (flaw == Flaw::kMissing) return;
    if (flaw == Flaw::kUnsigned) original += ".unsigned";
    if (flaw == Flaw::kMisnamed) original += ".misnamed";
    Copy(original, installed);
    if (flaw == Flaw::kTampered) {  // A letter of the DOS stub's text: the file would still run.
        std::fstream(installed, std::ios::in | std::ios::out | std::ios::binary)
            .seekp(0x50)
            .put('!');
    }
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
