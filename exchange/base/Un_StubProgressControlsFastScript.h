#pragma once
// Global script stand-ins of the document window activated last: the
// functions Move_To_Arhiv, Run_Export_Event and VisualMainLoad are forwarded
// to that window's script dispatcher, ProgressBar and StatusBar return the
// bars it routed (hidden bars of their own when none did). LogNotice(Text)
// tells the operator at once what a run is doing while it cannot go on (it
// waits for another run's lock): on the routed status bar and by Notice. The document
// window base points OnCallMethod and the bars at itself when it is
// activated and clears them when it goes away.

#include "script/fsScript.h"

#include <QPointer>
#include <memory>

class QProgressBar;
class QStatusBar;

namespace qimexch {

class TFunctionStubControls {
public:
    // Registers the six functions into the engine's global unit (needs the
    // application object: the own bars are widgets).
    TFunctionStubControls();
    virtual ~TFunctionStubControls();
    TFunctionStubControls(const TFunctionStubControls&) = delete;
    TFunctionStubControls& operator=(const TFunctionStubControls&) = delete;

    // Routes the script's bars to a control, or back to the own ones (null).
    void SetProgressBar(QProgressBar* bar);
    void SetStatusBar(QStatusBar* bar);
    QProgressBar* RoutedProgressBar() const;
    QStatusBar* RoutedStatusBar() const;

    fs::TfsCallMethod OnCallMethod;

    fs::Variant DoCallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType, const QString& methodName,
                             fs::TfsParams& params);
    virtual fs::Variant CallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType,
                                   const QString& methodName, fs::TfsParams& params);
    // A script's LogNotice: standard error here; the program also writes it
    // into its log.
    virtual void Notice(const QString& text);

private:
    std::unique_ptr<QProgressBar> FOwnProgressBar;
    std::unique_ptr<QStatusBar> FOwnStatusBar;
    QPointer<QProgressBar> FProgressBar;
    QPointer<QStatusBar> FStatusBar;
};

// The stand-ins of the running program (null when the program made none).
TFunctionStubControls* ShellFunctions();
void SetShellFunctions(TFunctionStubControls* functions);

} // namespace qimexch
