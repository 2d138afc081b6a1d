// A small borderless popup for incremental search beside its owner control:
// "Поиск:" and the text typed so far. The owner hears of every change (and
// may refuse it) and, after a short pause in typing, is asked to search.
// The popup hides after ten seconds without typing, or when its owner loses
// the focus or becomes unusable.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QTimer;

namespace qimlib {

class TFmSearch : public QWidget {
    Q_OBJECT
public:
    explicit TFmSearch(QWidget* owner);

    QFrame* Panel;
    QLabel* lblCaption;
    QLineEdit* edtSearchText;
    QTimer* TimerVisible;
    QTimer* TimerDelay;
    QTimer* TimerCheck;

    // (sender, new text, may change: preset true)
    std::function<void(TFmSearch& sender, const QString& newText, bool& canChange)> OnSearchTextChanged;
    std::function<void(TFmSearch& sender)> OnSearch;

    QString GetSearchText() const { return FSearchText; }
    void SetSearchText(const QString& text);
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate() {
        if (FUpdateCount > 0) --FUpdateCount;
    }
    void DoUpdate();
    void ProlongVisibility();
    void AjustEditSize();
    bool IsOwnerEnabled() const;
    void CheckOwnerFocused();
    QWidget* OwnerControl() const { return FOwner; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void EditChanged();

    QPointer<QWidget> FOwner;
    QString FSearchText;
    int FUpdateCount = 0;
    int FCaretAtKey = 0;
};

} // namespace qimlib
