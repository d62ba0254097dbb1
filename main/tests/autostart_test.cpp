/*
 * Pins down how the login entry behaves: where it lives, what is written, how it is switched off,
 * which edits by the user still count as on, and how the program's path is quoted. The tests that
 * touch the disk each work in a temporary directory of their own and drive setAutostart and
 * autostartEnabled against real files, links and a FIFO. Paths and quoting are checked as tables
 * of inputs and exact results. Error messages are compared word for word, so rewording one means
 * changing it here too.
 */
#include "autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "process.h"
#include "zipwriter.h"

namespace meadow {
namespace {

using wanderkin::testing::listDirectory;
using wanderkin::testing::readFile;
using wanderkin::testing::TempDir;

using wanderkin::testing::modeOf;
using wanderkin::testing::writeFile;

TEST(Autostart, WhereTheEntryLives) {
  struct Case {
    const char* xdgConfigHome;
    const char* home;
    const char* want;  // null: nowhere
  };
  // An empty and a relative XDG_CONFIG_HOME both fall back to HOME, and a trailing slash is not
  // doubled. With neither absolute there is no path at all, only an error.
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/autostart/wanderkin.desktop"},
      {"/cfg/", "/home/u", "/cfg/autostart/wanderkin.desktop"},
      {"", "/home/u", "/home/u/.config/autostart/wanderkin.desktop"},
      {"cfg", "/home/u", "/home/u/.config/autostart/wanderkin.desktop"},
      {"", "", nullptr},
      {"cfg", "home", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdgConfigHome) + " " + c.home);
    const auto path = autostartPath(c.xdgConfigHome, c.home);
    if (c.want == nullptr) {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().message(),
                "no autostart directory: neither XDG_CONFIG_HOME nor HOME is an absolute path");
    } else {
      EXPECT_EQ(path.value(), c.want);
    }
  }
}

TEST(Autostart, WrittenReadBackAndRemoved) {
  TempDir dir;
  const std::string autostart = dir.path() + "/config/autostart";
  const std::string path = autostart + "/wanderkin.desktop";
  // Neither the entry nor its directories exist yet, and that reads as off.
  EXPECT_FALSE(autostartEnabled(path));

  ASSERT_TRUE(setAutostart(path, true, "/usr/bin/meadow"));
  EXPECT_EQ(readFile(path),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Wanderkin\n"
            "Comment=Brings your pets back when you log in\n"
            "Exec=/usr/bin/meadow\n"
            "Icon=wanderkin\n"
            "X-GNOME-Autostart-enabled=true\n"
            "NoDisplay=false\n");
  // Both missing levels must have been made, each open to the user alone.
  EXPECT_EQ(modeOf(dir.path() + "/config"), 0700u);
  EXPECT_EQ(modeOf(autostart), 0700u);
  // The entry must be the only name listed, with nothing left over from writing it.
  EXPECT_EQ(listDirectory(autostart), std::vector<std::string>{"wanderkin.desktop"});
  EXPECT_TRUE(autostartEnabled(path));
  // Turning it on again replaces the entry, say after the program moved.
  ASSERT_TRUE(setAutostart(path, true, "/opt/meadow"));
  EXPECT_NE(readFile(path).find("\nExec=/opt/meadow\n"), std::string::npos);
  EXPECT_EQ(listDirectory(autostart), std::vector<std::string>{"wanderkin.desktop"});

  // Switching off needs no program, so an empty path is accepted here, while ExecQuoting shows it
  // refused for an entry.
  ASSERT_TRUE(setAutostart(path, false, ""));
  EXPECT_EQ(listDirectory(autostart), std::vector<std::string>{});
  EXPECT_FALSE(autostartEnabled(path));
  EXPECT_TRUE(setAutostart(path, false, ""));  // already off
}

TEST(Autostart, AFailedChangeLeavesTheEntry) {
  TempDir dir;
  const std::string path = dir.path() + "/wanderkin.desktop";
  ASSERT_TRUE(setAutostart(path, true, "/usr/bin/meadow"));
  const std::string before = readFile(path);
  // A relative path is refused before the entry is touched: the content and the directory listing
  // must both be what they were.
  const auto refused = setAutostart(path, true, "bin/meadow");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cannot start bin/meadow at login: not an absolute path");
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"wanderkin.desktop"});

  // Off where a directory stands in the way says so.
  const std::string directory = dir.path() + "/other.desktop";
  // A directory cannot be unlinked, and Linux reports that as EISDIR, whose text the expected
  // message ends with.
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  EXPECT_EQ(setAutostart(directory, false, "").error().message(),
            "unlink " + directory + ": Is a directory");
}

TEST(Autostart, WhatTheUserDidToTheEntry) {
  // Ends inside the [Desktop Entry] group, so a line appended by a case below belongs to that
  // group unless the case opens another.
  const std::string ours = autostartEntry("/usr/bin/meadow").value();
  struct Case {
    const char* name;
    std::string content;
    bool enabled;
  };
  // The entry already says X-GNOME-Autostart-enabled=true, so the switched off cases also show
  // that a later line overrides an earlier one. In the too large case the padding is a mere
  // comment: the size alone makes it count as off.
  const Case cases[] = {
      {"ours", ours, true},
      {"hidden", ours + "Hidden=true\n", false},
      {"hidden, spaced", ours + "  Hidden = true  \r\n", false},
      {"hidden as 1", ours + "Hidden=1\n", false},
      {"not hidden", ours + "Hidden=false\n", true},
      {"the last line counts", ours + "Hidden=true\nHidden=false\n", true},
      {"a value that is no boolean", ours + "Hidden=yes\n", true},
      {"switched off", ours + "X-GNOME-Autostart-enabled=false\n", false},
      {"switched off as 0", ours + "X-GNOME-Autostart-enabled=0\n", false},
      {"hidden in another group", ours + "[Desktop Action quit]\nHidden=true\n", true},
      {"a translated key is another key", ours + "Hidden[de]=true\n", true},
      {"a comment", ours + "#Hidden=true\n", true},
      {"no entry group", "[Something Else]\nExec=/usr/bin/meadow\n", false},
      {"empty", "", false},
      {"too large", ours + std::string(kMaxAutostartBytes, '#'), false},
  };
  TempDir dir;
  const std::string path = dir.path() + "/wanderkin.desktop";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so nothing carries over from the one before.
    writeFile(path, c.content);
    EXPECT_EQ(autostartEnabled(path), c.enabled);
  }

  // The user deleted it.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(autostartEnabled(path));

  // A link the user made counts as the desktop follows it; one to nothing does not, nor a FIFO
  // (never waited on) or a directory.
  const std::string target = dir.path() + "/elsewhere.desktop";
  writeFile(target, ours);
  // Needs the name to be free, which the unlink above saw to; symlink fails on an existing name.
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_TRUE(autostartEnabled(path));
  // Off removes the link, not the user's file.
  ASSERT_TRUE(setAutostart(path, false, ""));
  EXPECT_FALSE(autostartEnabled(path));
  EXPECT_EQ(readFile(target), ours);
  // The name is free again only because switching off removed the first link.
  ASSERT_EQ(symlink((dir.path() + "/nothing").c_str(), path.c_str()), 0);
  EXPECT_FALSE(autostartEnabled(path));
  const std::string fifo = dir.path() + "/fifo.desktop";
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the test
  // on the next line.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(autostartEnabled(fifo));
  EXPECT_FALSE(autostartEnabled(dir.path()));
}

TEST(Autostart, ExecQuoting) {
  struct Case {
    const char* executable;
    const char* want;  // the Exec value as written in the file
  };
  // The wanted texts carry C++ escapes on top of the file's own, so four backslashes here are two
  // in the file. For /opt/a$b the quoting gives \$ and the value's escaping doubles the backslash,
  // which makes \\$ in the file. A backslash in the path doubles twice and ends up as four.
  const Case cases[] = {
      {"/usr/bin/meadow", "/usr/bin/meadow"},
      {"/opt/my-pets_2.0/a=b,c+d@e:f/meadow", "/opt/my-pets_2.0/a=b,c+d@e:f/meadow"},
      {"/home/u/My Pets/meadow", "\"/home/u/My Pets/meadow\""},
      // Inside quotes $ ` " and \ take a backslash, which the value's escapes double again.
      {"/opt/a$b/meadow", "\"/opt/a\\\\$b/meadow\""},
      {"/opt/a\\b/meadow", "\"/opt/a\\\\\\\\b/meadow\""},
      {"/opt/say \"hi\"/meadow", "\"/opt/say \\\\\"hi\\\\\"/meadow\""},
      {"/opt/`x`/meadow", "\"/opt/\\\\`x\\\\`/meadow\""},
      {"/opt/it's/meadow", "\"/opt/it's/meadow\""},
      {"/opt/a;b&c|d<e>f~g*h?i#j(k)/meadow", "\"/opt/a;b&c|d<e>f~g*h?i#j(k)/meadow\""},
      // A literal % is doubled so that it is no field code, quoted or not.
      {"/opt/100%/meadow", "/opt/100%%/meadow"},
      {"/opt/100% sure/meadow", "\"/opt/100%% sure/meadow\""},
      {"/opt/\xc3\xa9t\xc3\xa9/meadow", "/opt/\xc3\xa9t\xc3\xa9/meadow"},
  };
  // The path is printed on a mismatch, since the table's rows have no names.
  for (const Case& c : cases) {
    EXPECT_EQ(execValue(c.executable).value(), c.want) << c.executable;
  }

  struct Refused {
    const char* executable;
    const char* message;
  };
  // The path appears in the message as it was given, control characters and bad bytes included.
  // The empty path has wording of its own, as there is nothing to name. The byte 0xff never occurs
  // in UTF-8, whereas the accented path above is valid and needs no quotes.
  const Refused refused[] = {
      {"meadow", "cannot start meadow at login: not an absolute path"},
      {"", "cannot start at login: the program's path is empty"},
      {"/opt/a\nb/meadow",
       "cannot start /opt/a\nb/meadow at login: its path holds a control character"},
      {"/opt/a\tb/meadow",
       "cannot start /opt/a\tb/meadow at login: its path holds a control character"},
      {"/opt/\xff/meadow", "cannot start /opt/\xff/meadow at login: its path is not UTF-8"},
  };
  for (const Refused& r : refused) {
    const auto value = execValue(r.executable);
    // Stops at a path that was wrongly accepted, because the next line reads an error that would
    // not be there.
    ASSERT_FALSE(value) << r.executable;
    EXPECT_EQ(value.error().message(), r.message);
  }
}

}  // namespace
}  // namespace meadow
