// The reference windows: a modal window over the rows of one server query in
// which a script picks one or several records. The base window holds the
// query (built by SetSQLText from the window's parameters), the dataset, the
// four actions and the modal results (1 select, 2 close, 3 refuse); the list
// variant shows the rows in a grid, the tree variants in a data-aware tree of
// key and parent key. Selected keys and result values travel as comma text.
#pragma once

#include "Worga/Fm_CustomForm.h"
#include "Worga/SQLParams.h"
#include "rtl/Exception.h"

#include <QPoint>
#include <QString>

class QAction;
class QMenu;
class QPushButton;
class QToolBar;
class QTreeWidgetItem;
class QVBoxLayout;

namespace cds {
class TClientDataSet;
}
namespace rtl {
class TStringList;
}
namespace uikit {
class TDBGridEh;
class TVirtualDBTree;
} // namespace uikit

namespace worga {

// A failed check of a window's set-up ("Property "KeyField" was not assigned").
class EAssertionFailed : public rtl::Exception {
public:
    using rtl::Exception::Exception;
    const char* ClassName() const noexcept override { return "EAssertionFailed"; }
};
[[noreturn]] void AssertionFailed(const QString& Message);

class TFmCustomReferenceForm : public TFmCustomForm {
    Q_OBJECT
public:
    explicit TFmCustomReferenceForm(QWidget* owner = nullptr);
    ~TFmCustomReferenceForm() override;

    QToolBar* tbActions = nullptr;
    QWidget* btnPanel = nullptr;
    QPushButton* btnRefuse = nullptr;
    QPushButton* btnSelect = nullptr;
    QPushButton* btnCancel = nullptr;
    cds::TClientDataSet* cds = nullptr;
    QAction* actRefresh = nullptr;
    QAction* actSelect = nullptr;
    QAction* actCancel = nullptr;
    QAction* actCleanSelect = nullptr;

    QString KeyField;
    QString ResultField;

    // Keeps the parameters and the flag, builds the query from the parameters
    // (comma text of name=value items) and loads the rows.
    virtual void Init(bool MultiSelect, const QString& Params);
    virtual void RefreshQuery();
    // The result-field texts of the selected keys: the text itself for one,
    // comma text otherwise.
    virtual QString GetResultValues();
    virtual QString GetBookmarks() = 0;
    virtual void SetBookmarks(const QString& Keys) = 0;
    // The base clears the text and the parameters; windows build theirs after it.
    virtual void SetSQLText(QString& SQLText, TSQLParams& Params, const rtl::TStringList& ParamValues);
    // Shows the window modally (through the dialog service) and returns its modal result.
    virtual int ShowModal();

    bool MultiSelect() const { return FMultiSelect; }
    QString Params() const { return FParams; }
    QString SQLText() const { return FSQLText; }
    const TSQLParams& SQLParams() const { return FSQLParams; }
    bool ShownModal() const { return FShownModal; }

    virtual void actRefreshExecute();
    virtual void actSelectExecute();
    virtual void actCancelExecute();
    virtual void actCleanSelectExecute();
    virtual void actSelectUpdate();

protected:
    void FormClose() override;
    void reject() override;
    // Where a variant puts its grid or tree.
    QVBoxLayout* Client() const { return client_; }
    // Ends a modal showing with the result, or closes the window.
    void Finish(int ModalResult);

    bool FShownModal = false;
    QString FSQLText;
    bool FMultiSelect = false;
    QString FParams;
    TSQLParams FSQLParams;

private:
    QVBoxLayout* client_ = nullptr;
};

class TFmStdListReferenceForm : public TFmCustomReferenceForm {
    Q_OBJECT
public:
    // captionSize: the length of the CAPTION field.
    explicit TFmStdListReferenceForm(QWidget* owner = nullptr, int captionSize = 255);

    QWidget* pnlGrid = nullptr;
    uikit::TDBGridEh* Grid = nullptr;

    void Init(bool MultiSelect, const QString& Params) override;
    QString GetBookmarks() override;
    void SetBookmarks(const QString& Keys) override;
    void actSelectExecute() override;
    // The grid's columns: a hidden ID column, CAPTION of captionWidth, the
    // extra fields with their widths, and an empty filler column.
    void SetColumns(int captionWidth, const QList<QPair<QString, int>>& extra = {});
};

class TFmCustomTreeReferenceForm : public TFmCustomReferenceForm {
    Q_OBJECT
public:
    explicit TFmCustomTreeReferenceForm(QWidget* owner = nullptr);

    QWidget* pnlTree = nullptr;
    uikit::TVirtualDBTree* Tree = nullptr;
    QMenu* mnuTreePopup = nullptr;
    QAction* actSelAllBranch = nullptr;
    QAction* actDeselectAllBranch = nullptr;
    QString ParentKeyField;

    void Init(bool MultiSelect, const QString& Params) override;
    QString GetBookmarks() override;
    void SetBookmarks(const QString& Keys) override;
    void actSelectUpdate() override;
    void actSelectExecute() override;
    void actRefreshExecute() override;
    virtual void actSelAllBranchExecute();
    virtual void actDeselectAllBranchExecute();
    // Opens the popup at a point of the tree: the node there becomes the current one.
    void mnuTreePopupPopup(const QPoint& Pos);

protected:
    int TreeCompareNodes(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) const;
};

class TFmStdTreeReferenceForm : public TFmCustomTreeReferenceForm {
    Q_OBJECT
public:
    explicit TFmStdTreeReferenceForm(QWidget* owner = nullptr, int captionSize = 255);

    void Init(bool MultiSelect, const QString& Params) override;
    void RefreshQuery() override;
    // Rows whose parent key is not among the keys go to the root level.
    void CorrectParentId();
};

} // namespace worga
