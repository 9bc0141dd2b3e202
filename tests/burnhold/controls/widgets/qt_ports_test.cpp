// The Qt boxes of the controls, answered by a click on their buttons.
#include "burnhold/controls/widgets/qt_ports.h"

#include "support/test_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using namespace bhctl;

// Runs `answer` on the box once it is up; the box runs its own loop.
void WhenBoxShows(std::function<void(QMessageBox&)> answer)
{
    QTimer::singleShot(0, [answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        answer(*box);
    });
}

TEST(QtPrompter, AnEmptyCaptionShowsTheProgramsTitle)
{
    QString caption;
    QString text;
    WhenBoxShows([&](QMessageBox& box) {
        caption = box.windowTitle();
        text = box.text();
        box.button(QMessageBox::Ok)->click();
    });
    QtPrompter(nullptr, QStringLiteral("Lockforge")).Show("Done.", {}, BoxIcon::Information);
    EXPECT_EQ(caption, QStringLiteral("Lockforge"));
    EXPECT_EQ(text, QStringLiteral("Done."));

    WhenBoxShows([&](QMessageBox& box) {
        caption = box.windowTitle();
        box.button(QMessageBox::Ok)->click();
    });
    QtPrompter().Show("Done.", "Dump Flash", BoxIcon::Warning);
    EXPECT_EQ(caption, QStringLiteral("Dump Flash"));

    WhenBoxShows([&](QMessageBox& box) {
        caption = box.windowTitle();
        box.button(QMessageBox::Ok)->click();
    });
    QtPrompter().Show("Done.", {}, BoxIcon::None);
    EXPECT_EQ(caption, QApplication::applicationName());
}

TEST(QtPrompter, AQuestionAnswersWithTheButtonClicked)
{
    const struct {
        QMessageBox::StandardButton button;
        bool withCancel;
        BoxAnswer answer;
    } cases[] = {
        {QMessageBox::Yes, false, BoxAnswer::Yes},
        {QMessageBox::No, false, BoxAnswer::No},
        {QMessageBox::Cancel, true, BoxAnswer::Cancel},
    };
    for (const auto& c : cases) {
        bool cancelOffered = false;
        WhenBoxShows([&](QMessageBox& box) {
            cancelOffered = box.button(QMessageBox::Cancel) != nullptr;
            box.button(c.button)->click();
        });
        EXPECT_EQ(QtPrompter().Ask("Delete?", {}, BoxIcon::Error, c.withCancel), c.answer);
        EXPECT_EQ(cancelOffered, c.withCancel);
    }
}

// The folder dialog opens at the folder given and answers with the one
// accepted, or nothing when cancelled.
TEST(QtFileChooser, AFolderChoiceOpensAtTheFolderGivenAndMayBeCancelled)
{
    it::TempDir dir;
    const std::string sub = dir / "out";
    std::filesystem::create_directory(sub);
    QString shownAt;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shownAt = dialog->directory().absolutePath();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("please selct folder"));
        static_cast<QDialog*>(dialog)->accept();
    });
    const std::optional<std::string> chosen = QtFileChooser().ChooseFolder("please selct folder", sub);
    EXPECT_EQ(shownAt.toStdString(), sub);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, sub);

    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    });
    EXPECT_FALSE(QtFileChooser().ChooseFolder("please selct folder", sub).has_value());
}

}  // namespace
