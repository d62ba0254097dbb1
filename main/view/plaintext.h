#pragma once

// Text from outside the program (a pack's name, a file name, a link, what the tool says) as the
// interface shows it: as the characters it holds, wherever it goes (labels, tooltips, accessible
// texts, window titles, picker items), never as markup and never as a change of writing
// direction that runs on into the text around it.

#include <QString>
#include <string_view>

namespace meadow {

// `text` (UTF-8; bytes that are not become U+FFFD) ready to show as plain text. The characters
// that open or close a stretch of another writing direction (embeddings, overrides, isolates and
// their ends, U+202A-U+202E and U+2066-U+2069) become U+FFFD: an override reverses everything
// after it to the end of the line, and an isolate's end would close one around it, while a name
// never needs them, as right-to-left letters keep their order by themselves. Control characters
// and line and paragraph separators become spaces, so that the text stays on one line.
QString plainText(std::string_view text);

// `plain` (from plainText) as a tooltip, which shows as the same characters: Qt takes a tooltip
// for markup when it might be rich text (Qt::mightBeRichText), so such a one is escaped and
// wrapped as rich text of the same characters; any other stays as it is.
QString plainToolTip(const QString& plain);

}  // namespace meadow
