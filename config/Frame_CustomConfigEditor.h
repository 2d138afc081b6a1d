#pragma once
// The editor frame of one configuration: the configuration's items as the
// rows of the property inspector, values edited by parameter type, file
// loading with the merge-conflict test, defaults and value access by caption
// or identifier. Script-driven parameters are handed to the owner through
// OnExecuteScript / OnExecuteScriptEx; the frame runs no script itself.
#include <QWidget>

#include <functional>
#include <memory>

#include "ExchConfigClasses.h"
#include "Frame_CommonInspector.h"

namespace dorvex {

class TCfgComparatorForm;
class TConfigArchiveItem;

class TCustomConfigEditorFrame : public QWidget {
    Q_OBJECT
public:
    explicit TCustomConfigEditorFrame(QWidget* parent = nullptr);
    ~TCustomConfigEditorFrame() override;

    // A script-edited parameter: the handler may change value; true when it did.
    std::function<bool(const QString& paramName, QString& value)> OnExecuteScript;
    // A reference parameter: true when the handler set values.
    std::function<bool(TCfgItem* item)> OnExecuteScriptEx;

    TConfig* Config() const { return FConfig.get(); }
    TConfig* ConfigPrev() const { return FConfigPrev.get(); }
    TCommonInspectorFrame* Inspector() const { return FInspector; }

    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& v);
    bool FullMode() const { return FFullMode; }
    void SetFullMode(bool v);
    bool DevelopMode() const { return FDevelopMode; }
    void SetDevelopMode(bool v);
    bool DblClickDropDownAutoChoice() const { return FDblClickAutoChoice; }
    void SetDblClickDropDownAutoChoice(bool v);
    bool LightNoDefaultValues() const { return FLightNoDefault; }
    void SetLightNoDefaultValues(bool v);
    int DelimiterPos() const { return FInspector->DelimiterPos(); }
    int DelimiterSetting() const { return FInspector->DelimiterSetting(); }
    void SetDelimiterPos(int v) { FInspector->SetDelimiterPos(v); }
    TInspectorRowSize RowSize() const { return FInspector->RowSize(); }
    void SetRowSize(TInspectorRowSize v);

    void Load(const QString& fileName);
    bool Save(const QString& fileName);
    void SetConfig(const TConfig* config);
    void Update();
    void Update(const std::function<void()>& method);
    virtual bool IsChanges() const;
    virtual bool CanSave() const;
    void DefaultValuesLoad();
    void DefaultValuesSave();

    TCfgItem* DoItem(int row) const;
    TCfgItem* DoSearchItem(const QString& name) const;
    int DoSearchItemRow(const TCfgItem* item) const;
    QString GetValue(const QString& name);
    bool SetParamValue(const QString& name, const QString& value);
    void SetValue(const QString& name, const QString& value) { SetParamValue(name, value); }
    void DoFreeConfigPrev() { FConfigPrev.reset(); }
    // Merge-conflict blocks found in the file when it was loaded (0, 1, 2).
    int LoadedConflict() const { return FLoadedConflict; }
    void ClearLoadedConflict() { FLoadedConflict = 0; }
    void SetLoadedConflict(int v) { FLoadedConflict = v; }
    // Writing over a file loaded with conflict markers: refused for several
    // blocks, asked for one. True when the write may go ahead.
    bool ConfirmOverwriteConflict(const QString& target);
    // The displayed value of an item (dates in their automatic modes resolved).
    static QString DisplayValue(const TCfgItem* item);
    static TCellEditStyleEx ItemEditStyle(const TCfgItem* item);

    // The two comparison windows: "fFormCompare" (the edited settings against
    // another file) and "fFormCompareConfigPrev" (against the other side of a
    // merge conflict or the archive copy). Made on first use, owned.
    TCfgComparatorForm* FormCompare();
    TCfgComparatorForm* FormCompareConfigPrev();
    void DoCompare();
    void DoCompareConfigPrev();
    void DoCompareArchive(TConfigArchiveItem* item);

    // Acts as the editor button (or a double click on a dialog value) of a row.
    void ItemBtnClick(int row);
    void DblClickValue(int row);

protected:
    virtual void DoUpdateMode() {}
    virtual void DoUpdateFileName() {}
    virtual void DoUpdateVersion() {}
    virtual bool DoExecuteScript(const QString& paramName, QString& value);
    virtual bool DoExecuteScriptEx(TCfgItem* item);
    virtual void DoUpdate();
    virtual void DoUpdateDblClickDropDownAutoChoice() {}
    virtual void DoUpdateRowSize() {}
    virtual void DoUpdateLightNoDefaultValues() {}
    // Refreshes the comparison windows that are open.
    virtual void DoCompareIsVisible();

private:
    void bindInspector();
    [[noreturn]] void rethrow(const char* method);
    void afterChange(int row, TCfgItem* item);

    TCommonInspectorFrame* FInspector;
    std::unique_ptr<TConfig> FConfig;
    std::unique_ptr<TConfig> FConfigPrev;
    QString FFileName;
    bool FFullMode = false;
    bool FDevelopMode = false;
    bool FDblClickAutoChoice = true;
    bool FLightNoDefault = false;
    bool FScriptBusy = false;
    int FLoadedConflict = 0;
    TCfgComparatorForm* FFormCompare = nullptr;
    TCfgComparatorForm* FFormCompareConfigPrev = nullptr;
};

} // namespace dorvex
