#include "shell/startup_failure.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include "core/damaged_library.h"
#include "support/temp_dir.h"

namespace zunavo::shell {
namespace {

namespace fs = std::filesystem;

// Each cause of a failed start-up, from the error as the core reports it, and the line that
// follows the error's own text in the box.
TEST(StartupFailure, EachCauseGetsItsNextStep) {
    const fs::path folder = "/home/u/.local/share/com.orvik.zunavo";
    const std::string unwritable = "Zunavo cannot write in the folder " + folder.string() +
                                   ". Make it writable, then start Zunavo again.";
    // The log and its index go with the file: the log left behind would be emptied by the next
    // start, or read into the new library.
    const std::string damaged =
        "The library file is damaged and has been kept as it is. To start a new library, "
        "move library.db together with library.db-wal and library.db-shm out of the folder " +
        folder.string() + "; or put copies of all three back in their place.";
    const std::string in_use =
        "Another program is using the library. Close it, then start Zunavo again.";
    // A sound library beside a log written for another file is not called damaged: it opens as
    // it is once the log and its index are moved aside.
    const std::string foreign_log =
        "library.db itself is sound, and both files have been kept as they are: library.db-wal "
        "holds changes made to another file (a later library.db, as when it was put back from a "
        "backup while that log was still beside it, or another library). Put back the library.db "
        "they were written for to open the library with those changes. Or, to open library.db as "
        "it is, without the changes in library.db-wal, move library.db-wal and library.db-shm "
        "together out of the folder " +
        folder.string() + " and keep them: they are the only copy of those changes.";
    struct Case {
        AppError error;
        std::string step;
    };
    const Case cases[] = {
        {AppError::sql("database is locked"), in_use},
        {AppError::sql("database disk image is malformed"), damaged},
        {foreign_log_error(), foreign_log},
        {AppError::sql("file is not a database"), damaged},
        {AppError::sql("malformed database schema (songs) - invalid rootpage"), damaged},
        {AppError::sql("attempt to write a readonly database"), unwritable},
        {AppError::sql("unable to open database file"), unwritable},
        {AppError::io(EACCES), unwritable},
        {AppError::io(EROFS), unwritable},
        {AppError::io(ENOSPC), ""},
        {AppError::sql("no such table: songs"), ""},
        {AppError::shell("no data folder"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.text());
        EXPECT_EQ(startup_next_step(startup_cause(c.error), folder, folder / "library.db"), c.step);
        const std::string text = startup_failure_text(c.error, folder, folder / "library.db");
        const std::string middle = c.step.empty() ? "" : "\n\n" + c.step;
        EXPECT_EQ(text, "Zunavo could not start.\n\n" + c.error.text() + middle +
                            "\n\nLibrary file: " + (folder / "library.db").string());
    }
}

// The folder named is the first that cannot be written, or the nearest existing folder above
// one not made yet.
TEST(StartupFailure, FindsTheFolderThatCannotBeWritten) {
    zunavo::testing::TempDir dir;
    const fs::path writable = dir / "writable";
    fs::create_directories(writable);
    EXPECT_EQ(first_unwritable_folder({writable, writable / "not" / "made"}), std::nullopt);
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const bool can_write_anyway = ::access(locked.c_str(), W_OK) == 0;  // the superuser
    const auto found = first_unwritable_folder({writable, locked / "data" / "com.orvik.zunavo"});
    fs::permissions(locked, fs::perms::owner_all);
    if (can_write_anyway) GTEST_SKIP() << "this user writes in a folder without write permission";
    EXPECT_EQ(found, locked);
}

// As root the web engine refuses to start with its sandbox on: the program says so itself, and
// what to do, unless the sandbox is off by the variable (set at all, as the engine reads it) or
// by the engine's own switch among its flags.
TEST(StartupFailure, RootWithTheSandboxOnIsRefusedWithWhatToDo) {
    struct Case {
        bool root;
        const char* disable_sandbox;
        const char* flags;
        bool refused;
    };
    const Case cases[] = {
        {true, nullptr, "", true},
        {true, nullptr, "--disable-gpu --no-sandboxes", true},
        {true, "1", "", false},
        {true, "", "", false},
        {true, nullptr, "--disable-gpu --no-sandbox", false},
        {false, nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root ? "root " : "user ") +
                     (c.disable_sandbox ? c.disable_sandbox : "<unset>") + " [" + c.flags + "]");
        const auto refusal = root_start_refusal(c.root, c.disable_sandbox, c.flags);
        ASSERT_EQ(refusal.has_value(), c.refused);
        if (!refusal) continue;
        EXPECT_EQ(refusal->rfind("Zunavo cannot start as root", 0), 0u) << *refusal;
        EXPECT_NE(refusal->find("as a normal user"), std::string::npos) << *refusal;
        EXPECT_NE(refusal->find("QTWEBENGINE_DISABLE_SANDBOX=1 zunavo"), std::string::npos)
            << *refusal;
    }
}

// Without a display Qt would abort in its own words: the program says in one line what it
// needs. A platform asked for by name (offscreen, a display server) is Qt's to try.
TEST(StartupFailure, NoDisplayIsRefusedInOneLineUnlessAPlatformIsAskedFor) {
    struct Case {
        const char* display;
        const char* wayland_display;
        const char* qpa_platform;
        bool refused;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true},      {"", "", "", true},
        {":0", nullptr, nullptr, false},        {nullptr, "wayland-0", nullptr, false},
        {nullptr, nullptr, "offscreen", false}, {nullptr, nullptr, "xcb", false},
    };
    const auto text = [](const char* v) { return v ? "\"" + std::string(v) + "\"" : "<unset>"; };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.display) + " " + text(c.wayland_display) + " " + text(c.qpa_platform));
        const auto refusal = no_display_refusal(c.display, c.wayland_display, c.qpa_platform);
        ASSERT_EQ(refusal.has_value(), c.refused);
        if (!refusal) continue;
        EXPECT_EQ(refusal->rfind("Zunavo needs a graphical session", 0), 0u) << *refusal;
        EXPECT_NE(refusal->find("xvfb-run"), std::string::npos) << *refusal;
        EXPECT_EQ(refusal->find('\n'), refusal->size() - 1) << *refusal;
    }
}

}  // namespace
}  // namespace zunavo::shell
