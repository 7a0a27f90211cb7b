#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "standins/build_folder.h"

namespace standin {

/// A client's installation. The siblings are put beside the client's program, which is the running
/// one, but for the install dialog, which goes below a fresh folder that is the current directory
/// while this lives. That folder's name has a blank and letters that no one code page holds. The
/// user's settings are cleared before and after. There is one at a time.
class Site {
public:
    enum class Flaw { kMissing, kUnsigned, kMisnamed, kTampered };
    enum class Place { kCurrentFolder, kFolderOnPath };

    Site();
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    /// Replaces a sibling, named as below the siblings' folder of the build, with a flawed one.
    void Spoil(const std::filesystem::path& sibling, Flaw flaw) const;

    /// Puts a sibling that belongs beside the client's program only where the driver must not look.
    void Misplace(const std::filesystem::path& sibling, Place place) const;

    /// Where the sibling is installed, and where it, or a flawed copy of it, comes from.
    std::filesystem::path Installed(const std::filesystem::path& sibling) const;
    static std::filesystem::path Original(const std::filesystem::path& sibling,
                                          std::optional<Flaw> flaw = std::nullopt);

    /// The fresh folder.
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path folder_;
    std::wstring previous_search_path_;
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
