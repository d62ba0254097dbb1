#pragma once

// The user-interface texts: "labels.json" in the resources directory maps language codes to arrays
// of texts, each read by its index below.

#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace meadow {

// The entries every labels file has.
inline constexpr std::size_t kLibraryTitle = 0;  // the library window's title
inline constexpr std::size_t kDropHint = 1;      // its introduction: drop, choose or bring back
inline constexpr std::size_t kChoosePack = 2;    // the button (and key) that opens the chooser
inline constexpr std::size_t kShow = 3;          // the button that shows the picked character
inline constexpr std::size_t kLoading = 4;       // the status line while a load runs
inline constexpr std::size_t kLoadFailed = 5;    // the status line under one failure
inline constexpr std::size_t kShowLibrary = 6;   // the menu item that shows the library window
inline constexpr std::size_t kWalk = 7;          // a pet's menu: walk
inline constexpr std::size_t kRest = 8;          // and rest
inline constexpr std::size_t kClose = 9;         // and close the pet
// Every index below this is always there.
inline constexpr std::size_t kLabelCount = kClose + 1;

// The entries past those: a labels file may lack them, and each reader has its fallback.
inline constexpr std::size_t kQuitApplication = 10;  // the tray's quit item; else kClose
inline constexpr std::size_t kSampleCharacter = 11;  // the sample in an empty library's picker
inline constexpr std::size_t kPackFilter = 12;       // the file chooser's filter name
inline constexpr std::size_t kStartAtLogin = 13;     // the item that starts meadow at login
inline constexpr std::size_t kHidePets = 14;         // the item that hides every pet
inline constexpr std::size_t kShowPets = 15;         // and brings them back
inline constexpr std::size_t kMenu = 16;             // the library window's menu button
inline constexpr std::size_t kChooserTitle = 17;     // the file chooser's title
// What a failed load's reason means, in the user's words (the tool's text stays in the tooltip).
inline constexpr std::size_t kNotALink = 18;             // a link of another shape
inline constexpr std::size_t kInvalidPack = 19;          // "invalid character pack"
inline constexpr std::size_t kDownloadUnavailable = 20;  // "download unavailable"
inline constexpr std::size_t kNotAZip = 21;              // "zip: not a valid zip file"
inline constexpr std::size_t kDamagedZip = 22;           // the archive layer's other reasons
inline constexpr std::size_t kNoSuchFile = 23;           // a file that is not there
inline constexpr std::size_t kOnScreen = 24;             // a picker item whose pet is shown
inline constexpr std::size_t kRemove = 25;               // the button that removes a character
inline constexpr std::size_t kRemoveQuestion = 26;       // its question; %1 is the name
inline constexpr std::size_t kRemoveConfirm = 27;        // and the button that answers yes
inline constexpr std::size_t kFilter = 28;               // the picker's filter field
inline constexpr std::size_t kDismiss = 29;              // the button that drops one failure
inline constexpr std::size_t kSavedCharacters = 30;      // the picker's accessible name
inline constexpr std::size_t kStatus = 31;               // the status lines' accessible name
inline constexpr std::size_t kRemoveOnScreen = 32;  // kRemoveQuestion for a character on screen
// The status line under several failures: %1 is their number, in the language's plural forms
// separated by "|" (pluralForm). One failure has kLoadFailed.
inline constexpr std::size_t kFailedCount = 33;
inline constexpr std::size_t kLastLabel = kFailedCount;

// Chooses the texts from the content of a labels file for the preferred languages (codes such as
// "de-CH", in order of preference): the first language whose first piece is a key wins, else "en".
// An entry the chosen language lacks is taken from "en"; when "en" lacks one below kLabelCount
// too, or the file is not an object of string arrays, the result is a message saying why.
// `language`, where given, is set to the key chosen.
wanderkin::Result<std::vector<std::string>> chooseLabels(std::string_view json,
                                                         const std::vector<std::string>& languages,
                                                         std::string* language = nullptr);

// Reads `path` whole and chooses as chooseLabels does; a file that cannot be read is a message too.
wanderkin::Result<std::vector<std::string>> loadLabels(const std::string& path,
                                                       const std::vector<std::string>& languages,
                                                       std::string* language = nullptr);

// The process-wide texts, and the language they are in (a key of the labels file). Set once by
// the program entry before any window exists, then only read; empty strings until set, so every
// index below kLabelCount is always readable.
const std::vector<std::string>& labels();
void setLabels(std::vector<std::string> texts, std::string language = "en");

// labels()[index], or `fallback` where the texts have no such entry or an empty one.
std::string label(std::size_t index, std::string_view fallback);

// Which of a language's plural forms goes with the number `n`, by its plural rule for whole
// numbers: the forms are its categories in the order one, few, many, other, those it has (English
// "one|other", Polish "one|few|many", Japanese a single one). A language not known here counts as
// English does.
std::size_t pluralForm(std::string_view language, unsigned long long n);
// The form of labels()[index] (or of `fallback`) for `n` in the labels' language; the last form
// where the text has fewer.
std::string plural(std::size_t index, unsigned long long n, std::string_view fallback);

}  // namespace meadow
