/*
 * Declares one entry function per dialog, all of the same shape: a parent widget and a presenter
 * go in, a DialogResult comes back. Since nothing else is returned, edits reach the caller through
 * the objects the presenter was built over, or through the presenter itself once the call has
 * ended. A caller therefore makes the presenter first, keeps it alive for the whole call and reads
 * it afterwards if the result alone is not enough.
 */
#pragma once

// The thin Qt dialogs of the BLF editors: each runs modally over its
// presenter and answers how it closed. The launchers make the presenters;
// these only show them.

#include "burnhold/core/ports.h"

// The declarations below use these classes only as pointers and references, so forward
// declarations do. A source that constructs a presenter must include that presenter's own header.
class QWidget;
class DigitalSignaturePresenter;
class EditEraseOnlyPresenter;
class EditFilePresenter;
class EditUploadDataPresenter;
class EmmcImgListPresenter;
class EraseOnlyPresenter;
class FlashImagePropertyPresenter;
class GeneralCfgPresenter;
class JtagEnabledPresenter;
class KeyPresenter;
class KeysPresenter;
class KeyWordsPresenter;
class MultiNandConfigPresenter;
class MutlipleEmmcCfgPresenter;
class NandImgCfgPresenter;
class SkipBlockPresenter;
class UploadPresenter;

namespace bheditors {

DialogResult RunEditFile(QWidget* parent, EditFilePresenter& presenter);
DialogResult RunGeneralCfg(QWidget* parent, GeneralCfgPresenter& presenter);
DialogResult RunSkipBlock(QWidget* parent, SkipBlockPresenter& presenter);
DialogResult RunJtagEnabled(QWidget* parent, JtagEnabledPresenter& presenter);
DialogResult RunEraseOnly(QWidget* parent, EraseOnlyPresenter& presenter);
DialogResult RunEditEraseOnly(QWidget* parent, EditEraseOnlyPresenter& presenter);
DialogResult RunMultiNand(QWidget* parent, MultiNandConfigPresenter& presenter);
DialogResult RunNandImgCfg(QWidget* parent, NandImgCfgPresenter& presenter);
DialogResult RunMultiEmmc(QWidget* parent, MutlipleEmmcCfgPresenter& presenter);
DialogResult RunEmmcImgList(QWidget* parent, EmmcImgListPresenter& presenter);
DialogResult RunFlashImage(QWidget* parent, FlashImagePropertyPresenter& presenter);
DialogResult RunUpload(QWidget* parent, UploadPresenter& presenter);
DialogResult RunEditUploadData(QWidget* parent, EditUploadDataPresenter& presenter);
DialogResult RunKeys(QWidget* parent, KeysPresenter& presenter);
DialogResult RunKey(QWidget* parent, KeyPresenter& presenter);
DialogResult RunDigitalSignature(QWidget* parent, DigitalSignaturePresenter& presenter);
DialogResult RunKeyWords(QWidget* parent, KeyWordsPresenter& presenter);

}  // namespace bheditors
