#include "Lintara.h"

#include "SpellCheckInfo.h"
#include "SpellDictionary.h"

#include "rtl/Exception.h"
#include "rtl/StringList.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace lintara {

namespace {
constexpr int kPassPeriodMs = 500;
}

// The worker: takes the texts the main thread posts, splits them into words,
// checks the words of controls whose words changed and posts the result back.
// It never waits for the main thread, so stopping it is a plain join.
class TSpellControllThread {
public:
    using Texts = std::vector<std::pair<int, QString>>;

    TSpellControllThread() : FWakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        FThread = std::thread([this] { Execute(); });
    }

    ~TSpellControllThread() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
        close(FWakeFd);
    }

    // Readable when a result waits for the main thread.
    int WakeFd() const { return FWakeFd; }

    // Main thread: hands over the texts of the controls that changed. A pass
    // not yet started takes the newer text of a control.
    void Post(Texts texts) {
        {
            std::lock_guard lock(FMutex);
            for (auto& t : texts) {
                auto it =
                    std::find_if(FPending.begin(), FPending.end(), [&](const auto& p) { return p.first == t.first; });
                if (it != FPending.end())
                    it->second = std::move(t.second);
                else
                    FPending.push_back(std::move(t));
            }
        }
        FWake.notify_all();
    }

    bool Stopping() const { return FStop; }

    // The newest result of a pass that changed something, for the main thread.
    struct Result {
        bool mistakes = false;
        TTrackerMap trackers;
    };
    std::optional<Result> TakeResult() {
        quint64 count;
        [[maybe_unused]] const ssize_t n = read(FWakeFd, &count, sizeof count);
        std::lock_guard lock(FMutex);
        return std::exchange(FResult, std::nullopt);
    }

private:
    void Execute() {
        try {
            while (true) {
                Texts texts;
                {
                    std::unique_lock lock(FMutex);
                    FWake.wait(lock, [this] { return FStop || !FPending.empty(); });
                    if (FStop) return;
                    texts.swap(FPending);
                }
                if (!Pass(texts)) return;
            }
        } catch (...) {
            // A dictionary that cannot be made or asked ends checking for
            // this component; the frame keeps its last state.
            qWarning("Lintara: %s", qUtf8Printable(rtl::CurrentExceptionText()));
        }
    }

    // One pass over the posted texts; false when told to stop midway.
    bool Pass(const Texts& texts) {
        bool changed = false;
        ISpellDictionaryPtr dictionary;
        for (const auto& [pos, text] : texts) {
            TControlTracker& tracker = FInternalWordHelper[pos];
            if (!CheckControlText(tracker, text, dictionary, FStop)) return false;
            changed = changed || tracker.ChangeState();
        }
        if (!changed || FStop) return !FStop;
        bool mistakes = false;
        TTrackerMap result;
        for (const auto& [pos, tracker] : FInternalWordHelper) {
            mistakes = mistakes || !tracker.GetMistakes().isEmpty();
            result.insert(pos, tracker);
        }
        {
            std::lock_guard lock(FMutex);
            FResult = Result{mistakes, std::move(result)};
        }
        // Wakes the main thread, which takes the result under the same lock.
        // An eventfd rather than a posted event: nothing of the worker's
        // making crosses into Qt's event queue.
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof one);
        return true;
    }

    const int FWakeFd;
    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::atomic<bool> FStop{false};
    Texts FPending;
    std::optional<Result> FResult;
    std::map<int, TControlTracker> FInternalWordHelper; // the worker's own
};

bool CheckControlText(TControlTracker& tracker, QStringView text, ISpellDictionaryPtr& dictionary,
                      const std::atomic<bool>& stop) {
    tracker.PrepareWordList(text);
    if (!tracker.ChangeState()) return true;
    QStringList suggestions;
    for (const QString& word : tracker.ControlledList()) {
        if (stop) return false;
        if (tracker.InList(word)) continue;
        if (!dictionary) dictionary = GetSpellDictionary();
        if (!dictionary->Spell(word)) {
            dictionary->Suggest(word, suggestions);
            tracker.AddIncorrect(word, suggestions);
        }
    }
    return true;
}

bool ReadControlText(const QWidget* control, QString& text) {
    if (const auto* e = qobject_cast<const QLineEdit*>(control))
        text = e->text();
    else if (const auto* m = qobject_cast<const QTextEdit*>(control))
        text = m->toPlainText();
    else if (const auto* p = qobject_cast<const QPlainTextEdit*>(control))
        text = p->toPlainText();
    else
        return false;
    return true;
}

TLintara::TLintara(QWidget* owner) : QObject(owner) {}

TLintara::~TLintara() {
    // The notifier watches the worker's wake-up descriptor: it goes first, then
    // the worker is stopped and joined (it never waits for this thread).
    delete FWakeNotifier;
    FThread.reset();
}

TSpellCheckInfo* TLintara::Frame() const { return Ffr_spell; }

QWidget* TLintara::ControlAt(int index) const { return FControls.value(index); }

void TLintara::Loaded() {
    auto* owner = qobject_cast<QWidget*>(parent());
    if (!FEnabled || Ffr_spell || !owner) return;
    Ffr_spell = new TSpellCheckInfo(owner);
    Ffr_spell->move(owner->width() - (Ffr_spell->width() + 24), 5);
    Ffr_spell->show();
    Ffr_spell->raise();
    Ffr_spell->Repaint();

    rtl::TStringList names;
    names.SetCommaText(FOwnerVComp);
    if (names.Count() == 0) return;
    const QList<QObject*> components = owner->findChildren<QObject*>();
    for (int i = 0; i < components.size(); ++i) {
        const QString name = components[i]->objectName();
        if (name.isEmpty()) continue;
        for (int k = 0; k < names.Count(); ++k) {
            if (name.compare(names[k], Qt::CaseInsensitive) == 0) {
                FNamedIDsControls.insert(i, name);
                FControls.insert(i, qobject_cast<QWidget*>(components[i]));
                break;
            }
        }
    }
    FThread = std::make_unique<TSpellControllThread>();
    FWakeNotifier = new QSocketNotifier(qintptr(FThread->WakeFd()), QSocketNotifier::Read, this);
    connect(FWakeNotifier, &QSocketNotifier::activated, this, &TLintara::TakeResult);
    FTimer = new QTimer(this);
    FTimer->setInterval(kPassPeriodMs);
    connect(FTimer, &QTimer::timeout, this, &TLintara::UpdateTextValues);
    FTimer->start();
    UpdateTextValues();
}

// Main thread, every pass: posts the texts that changed since the last post.
void TLintara::UpdateTextValues() {
    if (!FThread) return;
    TSpellControllThread::Texts texts;
    for (auto it = FControls.cbegin(); it != FControls.cend(); ++it) {
        QString text;
        if (!it.value() || !ReadControlText(it.value(), text)) continue;
        auto posted = FPostedTexts.find(it.key());
        if (posted != FPostedTexts.end() && *posted == text) continue;
        FPostedTexts.insert(it.key(), text);
        // A copy of its own: the worker never shares a buffer with a control.
        texts.emplace_back(it.key(), QString(text.constData(), text.size()));
    }
    if (!texts.empty()) FThread->Post(std::move(texts));
}

// Main thread: shows the newest result of the worker.
void TLintara::TakeResult() {
    if (!FThread || FThread->Stopping()) return;
    std::optional<TSpellControllThread::Result> result = FThread->TakeResult();
    if (!result) return;
    if (result->mistakes)
        CallInCorrectFrame(result->trackers);
    else
        CallCorrectFrame();
}

void TLintara::CallInCorrectFrame(const TTrackerMap& trackers) {
    if (Ffr_spell) Ffr_spell->InplaceList(this, trackers);
}

void TLintara::CallCorrectFrame() {
    if (Ffr_spell) Ffr_spell->ChangeSpell(false);
}

} // namespace lintara
