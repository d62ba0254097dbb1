#pragma once

// The user-interface texts: "labels.json" in the resources directory maps language codes to arrays
// of texts addressed by index (0 library title ... 9 quit / close pet).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace meadow {

// Every index below this is always there.
inline constexpr std::size_t kLabelCount = 10;

// The entries past those: a labels file may lack them, and each reader has its fallback.
inline constexpr std::size_t kQuitApplication = 10;  // the tray's quit item; else 9
inline constexpr std::size_t kSampleCharacter = 11;  // the sample in an empty library's picker
inline constexpr std::size_t kPackFilter = 12;       // the file chooser's filter name
inline constexpr std::size_t kStartAtLogin = 13;     // the item that starts meadow at login

// Chooses the texts from the content of a labels file for the preferred languages (codes such as
// "de-CH", in order of preference): the first language whose first piece is a key wins, else "en".
// An entry the chosen language lacks is taken from "en"; when "en" lacks one below kLabelCount
// too, or the file is not an object of string arrays, the result is a message saying why.
std::expected<std::vector<std::string>, std::string> chooseLabels(
    std::string_view json, const std::vector<std::string>& languages);

// Reads `path` whole and chooses as chooseLabels does; a file that cannot be read is a message too.
std::expected<std::vector<std::string>, std::string> loadLabels(
    const std::string& path, const std::vector<std::string>& languages);

// The process-wide texts. Set once by the program entry before any window exists, then only read;
// empty strings until set, so every index below kLabelCount is always readable.
const std::vector<std::string>& labels();
void setLabels(std::vector<std::string> texts);

// labels()[index], or `fallback` where the texts have no such entry or an empty one.
std::string label(std::size_t index, std::string_view fallback);

}  // namespace meadow
