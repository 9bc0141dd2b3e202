#pragma once

// The thin Qt dialogs of the TIM header and its classic reserved data:
// "Tim configurations", "Reserved Data", "Reserved Data Package" and the
// customised-information package and field dialogs. Each runs modally over
// its presenter.

#include "burnhold/core/ports.h"

class QWidget;
class NeraFieldPresenter;
class NeraPackagePresenter;
class ReservedDataPresenter;
class ReservedPackagePresenter;
class TimHeaderPresenter;

namespace bheditors {

DialogResult RunTimHeader(QWidget* parent, TimHeaderPresenter& presenter);
DialogResult RunReservedData(QWidget* parent, ReservedDataPresenter& presenter);
DialogResult RunReservedPackage(QWidget* parent, ReservedPackagePresenter& presenter);
DialogResult RunNeraPackage(QWidget* parent, NeraPackagePresenter& presenter);
DialogResult RunNeraField(QWidget* parent, NeraFieldPresenter& presenter);

}  // namespace bheditors
