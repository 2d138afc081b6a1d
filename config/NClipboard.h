#pragma once
// Clipboard transfer of parameters and whole configurations as plain text
// with a head line: "QimExchange_Clone_CfgItem" + CR LF + the item text form,
// or "QimExchange_Clone_Config" + CR LF + the configuration's XML text.
#include <QString>
#include <memory>

namespace dorvex {

class TCfgItem;
class TConfig;

extern const QString kCloneCfgItemHead; // with its CR LF (27 characters)
extern const QString kCloneConfigHead;  // with its CR LF (26 characters)

enum class TCfgClipKind { None, Item, Config };

// The process clipboard as plain text (the system clipboard of the GUI).
class TNClipboard {
public:
    static bool HasText();
    static QString AsText();
    static void SetAsText(const QString& text);
};

// Texts of the two transfers.
QString CfgItemClipText(TCfgItem& item);       // head + GetAsString (no values)
QString ConfigClipText(const TConfig& config); // head + GetXml (values included)
// What a text offers: the head must stand at its first character.
TCfgClipKind CfgClipKindOf(const QString& text);
// The item a text carries, nullptr when it is none or its form is incomplete.
std::unique_ptr<TCfgItem> CfgItemFromClipText(const QString& text);
// The configuration a text carries, nullptr when it is none; a text that the
// XML parser cannot read raises "Ошибка при загрузке текста Xml".
std::unique_ptr<TConfig> ConfigFromClipText(const QString& text);

// Clipboard writers and readers of the structure designer.
void CopyCfgItemToClipboard(TCfgItem& item);
void CopyConfigToClipboard(const TConfig& config);
TCfgClipKind ClipboardCfgKind();
std::unique_ptr<TCfgItem> PasteCfgItemFromClipboard();
std::unique_ptr<TConfig> PasteConfigFromClipboard();

} // namespace dorvex
