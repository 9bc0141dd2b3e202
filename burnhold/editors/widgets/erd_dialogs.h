#pragma once

// The thin Qt dialogs of the extended reserved data: each runs modally over
// its presenter and answers how it closed.

#include "burnhold/core/ports.h"

class QWidget;
class ConsumerPresenter;
class ExtPackagePresenter;
class ImageMapInfoPresenter;
class ImageMapsPresenter;
class InitPackagePresenter;
class InstructionPropertyPresenter;
class InstructionsPresenter;
class OperationsPresenter;
class PackageFieldPresenter;

namespace bheditors {

DialogResult RunExtPackage(QWidget* parent, ExtPackagePresenter& presenter);
DialogResult RunPackageField(QWidget* parent, PackageFieldPresenter& presenter);
DialogResult RunConsumer(QWidget* parent, ConsumerPresenter& presenter);
DialogResult RunImageMaps(QWidget* parent, ImageMapsPresenter& presenter);
DialogResult RunImageMapInfo(QWidget* parent, ImageMapInfoPresenter& presenter);
DialogResult RunInitPackage(QWidget* parent, InitPackagePresenter& presenter);
DialogResult RunInstructions(QWidget* parent, InstructionsPresenter& presenter);
DialogResult RunInstructionProperty(QWidget* parent, InstructionPropertyPresenter& presenter);
DialogResult RunOperations(QWidget* parent, OperationsPresenter& presenter);

}  // namespace bheditors
