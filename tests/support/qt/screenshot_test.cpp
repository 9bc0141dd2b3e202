// The harness itself: the application runs offscreen and a grabbed widget
// lands as a real PNG file with the widget's size.
#include "support/qt/screenshot.h"

#include <QImage>
#include <QLabel>
#include <QString>

#include <gtest/gtest.h>

TEST(GuiHarness, GrabbedWidgetIsSavedAsPng)
{
    QLabel label(QStringLiteral("Harness check"));
    label.resize(200, 40);
    const auto file = it::gui::SaveScreenshot(label, "harness_label");
    ASSERT_FALSE(file.empty());
    QImage back(QString::fromStdString(file.string()));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), label.grab().size());
}
