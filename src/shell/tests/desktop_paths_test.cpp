#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "shell/bridge.h"
#include "shell/desktop.h"
#include "shell/tests/qt_app.h"
#include "support/temp_dir.h"

namespace zunavo::shell {
namespace {

namespace fs = std::filesystem;

struct Answer {
    bool ok = false;
    std::string json;
};

// The desktop with a real core behind it, and a bridge whose answers the test reads: what a
// page's call does once the user's dialog answers and drops have been taken.
class DesktopPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        DataPaths paths{dir_ / "data", dir_ / "local", dir_ / "cache"};
        ASSERT_TRUE(app_.open(paths));
        desktop_.attach(app_);
        QObject::connect(&bridge_, &Bridge::reply, [this](int, bool ok, const QString& json) {
            answer_ = Answer{ok, json.toStdString()};
        });
    }

    // The page's call, answered: the answer comes on the GUI thread's event loop. The bound
    // only ends a hang.
    Answer call(const std::string& command, const Json& args) {
        answer_.reset();
        desktop_.dispatch(&bridge_, 1, command, dump_json(args));
        QElapsedTimer waited;
        waited.start();
        while (!answer_ && waited.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            100);
        return answer_.value_or(Answer{false, "no answer"});
    }

    // Made before the window, which needs it.
    QApplication& qt_ = testing::qt_app();
    zunavo::testing::TempDir dir_;
    Desktop desktop_;
    App app_{desktop_, desktop_};
    QWidget window_;
    Bridge bridge_{QStringLiteral("main"), desktop_, &window_};
    std::optional<Answer> answer_;
};

// A PNG the user picked to open, as a cover, is not written over when the page names it to
// save_png; the same file named in a save dialog is.
TEST_F(DesktopPaths, APicturePickedToReadIsNotWrittenOver) {
    const fs::path picture = dir_ / "cover.png";
    std::ofstream(picture, std::ios::binary) << "the user's picture";
    const Json save = {{"path", picture.string()}, {"data", {137, 80, 78, 71}}};
    const std::string refusal =
        "\"That isn't a file or folder you chose: " + picture.string() + "\"";

    desktop_.take_dialog_answer(
        dialog_answer(DialogKind::Open, {}, true, {QString::fromStdString(picture.string())}));
    const Answer picked = call("save_png", save);
    EXPECT_FALSE(picked.ok);
    EXPECT_EQ(picked.json, refusal);
    EXPECT_EQ(zunavo::testing::read_file(picture), "the user's picture");

    // Dropped, it is no more a place to write.
    desktop_.take_dropped_paths({picture});
    EXPECT_EQ(call("save_png", save).json, refusal);
    EXPECT_EQ(zunavo::testing::read_file(picture), "the user's picture");

    desktop_.take_dialog_answer(
        dialog_answer(DialogKind::Save, {}, true, {QString::fromStdString(picture.string())}));
    const Answer saved = call("save_png", save);
    EXPECT_TRUE(saved.ok) << saved.json;
    EXPECT_EQ(zunavo::testing::read_file(picture), std::string("\x89PNG", 4));
}

// The window's page may call before the core has opened the library (the desktop runs its event
// loop meanwhile): its calls wait, and are answered once the core is attached.
TEST(DesktopStart, CallsMadeWhileTheCoreOpensAreAnsweredOnceItIsAttached) {
    testing::qt_app();
    zunavo::testing::TempDir dir;
    Desktop desktop;
    App app{desktop, desktop};
    QWidget window;
    Bridge bridge{QStringLiteral("main"), desktop, &window};
    std::vector<std::pair<int, Answer>> answers;
    QObject::connect(&bridge, &Bridge::reply, [&](int id, bool ok, const QString& json) {
        answers.push_back({id, Answer{ok, json.toStdString()}});
    });
    desktop.dispatch(&bridge, 1, "app_info", "{}");
    desktop.dispatch(&bridge, 2, "songs_count", "{}");
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.empty()) << answers.front().second.json;

    ASSERT_TRUE(app.open({dir / "data", dir / "local", dir / "cache"}));
    desktop.attach(app);
    QElapsedTimer waited;
    waited.start();
    while (answers.size() < 2 && waited.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    ASSERT_EQ(answers.size(), 2u);
    std::sort(answers.begin(), answers.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_TRUE(answers[0].second.ok) << answers[0].second.json;
    EXPECT_NE(answers[0].second.json.find("Zunavo"), std::string::npos) << answers[0].second.json;
    EXPECT_TRUE(answers[1].second.ok) << answers[1].second.json;
    EXPECT_EQ(answers[1].second.json, "0");
}

}  // namespace
}  // namespace zunavo::shell
