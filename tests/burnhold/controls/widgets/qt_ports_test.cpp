// The Qt boxes of the controls, answered by a click on their buttons.
#include "burnhold/controls/widgets/qt_ports.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace bhctl;

// Runs `answer` on the box once it is up; the box runs its own loop.
void WhenBoxShows(std::function<void(QMessageBox&)> answer)
{
    // Has to be set up before the box opens: Show and Ask block until the box is closed, and the
    // loop they run is what fires this timer. `answer` is copied because this function has
    // returned by then.
    QTimer::singleShot(0, [answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failed assertion returns from this lambda alone, which keeps a null box away from
        // `answer`.
        ASSERT_NE(box, nullptr);
        answer(*box);
    });
}

TEST(QtPrompter, AnEmptyCaptionShowsTheProgramsTitle)
{
    QString caption;
    QString text;
    // Capturing locals by reference works here because Show does not return before the box is
    // closed.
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
    // A caption given with the call is shown as it is.
    QtPrompter().Show("Done.", "Dump Flash", BoxIcon::Warning);
    EXPECT_EQ(caption, QStringLiteral("Dump Flash"));

    WhenBoxShows([&](QMessageBox& box) {
        caption = box.windowTitle();
        box.button(QMessageBox::Ok)->click();
    });
    // With neither a caption nor a title of its own, the prompter falls back to the application's
    // name.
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
            // Looked up while the box is still open, and before the click that ends it; button()
            // gives null for a button the box does not have.
            cancelOffered = box.button(QMessageBox::Cancel) != nullptr;
            box.button(c.button)->click();
        });
        EXPECT_EQ(QtPrompter().Ask("Delete?", {}, BoxIcon::Error, c.withCancel), c.answer);
        EXPECT_EQ(cancelOffered, c.withCancel);
    }
}

}  // namespace
