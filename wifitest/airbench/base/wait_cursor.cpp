/*
 * Pushes the wait cursor on construction and pops it on destruction, so nested objects stack.
 */
#include "wifitest/airbench/base/wait_cursor.h"

#include <QApplication>
#include <QCursor>

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}
