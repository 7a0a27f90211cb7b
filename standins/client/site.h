#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace standin {

/// The folder of the running program, where the build also puts the DLL.
std::filesystem::path BuildFolder();

/// A client's installation: a fresh folder with all sibling programs, which is the current
/// directory while this lives. Its name has a blank and letters that no one code page holds.
/// The user's settings are cleared before and after.
class Site {
public:
    enum class Flaw { kMissing, kUnsigned, kMisnamed, kTampered };

    Site();
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    /// Replaces a sibling, named relative to the folder, with a flawed one.
    void Spoil(const std::filesystem::path& sibling, Flaw flaw) const;

private:
    std::filesystem::path previous_;
    std::filesystem::path folder_;
};

/// Values below the user's key "SOFTWARE\Norvan".
void WriteUserSetting(const std::string& key, const char* name, std::uint32_t value);
void WriteUserSetting(const std::string& key, const char* name, std::uint64_t value);
std::optional<std::uint64_t> ReadUserSetting(const std::string& key, const char* name);

/// Sets an environment variable, for the programs that start while this lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

}  // namespace standin
