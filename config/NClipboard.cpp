/*
 * Moves one parameter or a whole configuration through the clipboard as marked text. Writing puts
 * a head in front of the serialised object; reading tests the head, cuts it off and loads the rest
 * into a new object that the caller owns. The copy and paste functions only join these text
 * conversions to the clipboard.
 */
#include "NClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "ExchConfigClasses.h"

namespace dorvex {

const QString kCloneCfgItemHead = QStringLiteral("QimExchange_Clone_CfgItem\r\n");
const QString kCloneConfigHead = QStringLiteral("QimExchange_Clone_Config\r\n");

namespace {
QClipboard* Clipboard() {
    // Without a GUI application object this gives null: reads then return empty text and writes do
    // nothing.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}
} // namespace

bool TNClipboard::HasText() { return !AsText().isEmpty(); }

QString TNClipboard::AsText() {
    QClipboard* c = Clipboard();
    return c ? c->text() : QString();
}

void TNClipboard::SetAsText(const QString& text) {
    if (QClipboard* c = Clipboard()) c->setText(text);
}

QString CfgItemClipText(TCfgItem& item) { return kCloneCfgItemHead + item.GetAsString(); }

QString ConfigClipText(const TConfig& config) { return kCloneConfigHead + config.GetXml(); }

TCfgClipKind CfgClipKindOf(const QString& text) {
    // The heads part at "Cf" against "Co", so neither matches the other's text and the order of
    // the tests is free. The CR LF belongs to the match.
    if (text.startsWith(kCloneCfgItemHead)) return TCfgClipKind::Item;
    if (text.startsWith(kCloneConfigHead)) return TCfgClipKind::Config;
    return TCfgClipKind::None;
}

std::unique_ptr<TCfgItem> CfgItemFromClipText(const QString& text) {
    if (CfgClipKindOf(text) != TCfgClipKind::Item) return nullptr;
    auto item = std::make_unique<TCfgItem>();
    item->SetAsString(text.mid(kCloneCfgItemHead.size()));
    if (!item->TextValid()) return nullptr;
    return item;
}

std::unique_ptr<TConfig> ConfigFromClipText(const QString& text) {
    if (CfgClipKindOf(text) != TCfgClipKind::Config) return nullptr;
    auto config = std::make_unique<TConfig>();
    config->SetXml(text.mid(kCloneConfigHead.size()));
    return config;
}

void CopyCfgItemToClipboard(TCfgItem& item) { TNClipboard::SetAsText(CfgItemClipText(item)); }

void CopyConfigToClipboard(const TConfig& config) { TNClipboard::SetAsText(ConfigClipText(config)); }

TCfgClipKind ClipboardCfgKind() { return CfgClipKindOf(TNClipboard::AsText()); }

std::unique_ptr<TCfgItem> PasteCfgItemFromClipboard() { return CfgItemFromClipText(TNClipboard::AsText()); }

std::unique_ptr<TConfig> PasteConfigFromClipboard() { return ConfigFromClipText(TNClipboard::AsText()); }

} // namespace dorvex
