// The spell-checking component: dropped on a form, it checks the text of the
// edit controls it names in a worker thread and shows the result in a small
// status frame in the form's top right corner.
#pragma once

#include "ControlTracker.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>

class QSocketNotifier;
class QTimer;
class QWidget;

namespace lintara {

class TSpellCheckInfo;
class TSpellControllThread;

class TLintara : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(QString VisualComponents READ VisualComponents WRITE SetVisualComponents)

public:
    // The owner is the host form; it owns the component and, after Loaded,
    // the status frame.
    explicit TLintara(QWidget* owner);
    ~TLintara() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }
    // Names of the owner's edit controls to check, as comma text.
    QString VisualComponents() const { return FOwnerVComp; }
    void SetVisualComponents(const QString& value) { FOwnerVComp = value; }

    TSpellCheckInfo* Frame() const;
    // Position of each checked control in the owner's component list, and its
    // name.
    const QMap<int, QString>& NamedIDs() const { return FNamedIDsControls; }
    // The checked control at a position, or null once it is gone.
    QWidget* ControlAt(int index) const;

    // Call once the host form and its components are built: places the
    // frame, finds the named controls and starts checking.
    void Loaded();

private:
    void TakeResult();
    void UpdateTextValues();
    void CallInCorrectFrame(const TTrackerMap& trackers);
    void CallCorrectFrame();

    bool FEnabled = true;
    QString FOwnerVComp;
    QPointer<TSpellCheckInfo> Ffr_spell;
    QMap<int, QString> FNamedIDsControls;
    QMap<int, QPointer<QWidget>> FControls;
    QMap<int, QString> FPostedTexts; // what the worker last got of each control
    QTimer* FTimer = nullptr;
    QSocketNotifier* FWakeNotifier = nullptr;
    std::unique_ptr<TSpellControllThread> FThread;
};

class ISpellDictionary;

// One control's share of a checking pass: takes the text apart into words and,
// when the words changed, checks each one that is not a known mistake (the
// dictionary is taken on the first word that needs it) and keeps the
// mistakes with their suggestions. False when stop was set midway.
bool CheckControlText(TControlTracker& tracker, QStringView text, std::shared_ptr<ISpellDictionary>& dictionary,
                      const std::atomic<bool>& stop);

// Text of an edit control (QLineEdit, QTextEdit, QPlainTextEdit); false for
// any other widget.
bool ReadControlText(const QWidget* control, QString& text);

} // namespace lintara
