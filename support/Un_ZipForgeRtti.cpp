// ZIP archives for scripts: TZipForge with its progress events.
#include "support/FsRttiUnits.h"
#include "support/ZipForge.h"

#include "script/fsBind.h"

namespace zembo {

namespace {
using fs::Variant;

// The script handler gets (Sender, FileName, Progress, Operation, ProgressPhase, var Cancel).
class TfsZipForgeFileProgressEvent : public fs::TfsCustomEvent {
public:
    using TfsCustomEvent::TfsCustomEvent;
    // The lambda captures this event object, so the object must outlive the hook, which stays on
    // the archive until Disconnect clears it. If Object() is not a TZipForge, nothing is hooked.
    void Connect() override {
        if (TZipForge* zip = fs::ObjectOf<TZipForge>(Object()))
            zip->OnFileProgress = [this](TZipForge*, const QString& name, double progress, TZFProcessOperation op,
                                         TZFProgressPhase phase, bool& cancel) {
                // The values must follow the order of the script handler's parameters, because the
                // var result is read back by position. Both enums travel as plain integers.
                CallHandler({Object(), Variant(name), Variant(progress), Variant(int(op)), Variant(int(phase)),
                             Variant(cancel)});
                // Index 5 is Cancel, counting Sender as 0. It is written to RunState's flag, which
                // onCancel reads: true makes zip_close stop, and AddFiles then returns false with
                // the archive file unchanged.
                cancel = GetParam(5).ToBoolean();
            };
    }
    // RunState runs each call on a copy of the handler, so clearing it here takes effect from the
    // next call.
    void Disconnect() override {
        if (TZipForge* zip = fs::ObjectOf<TZipForge>(Object())) zip->OnFileProgress = nullptr;
    }
};

// The script handler gets (Sender, Progress, Operation, ProgressPhase, var Cancel).
class TfsZipForgeOverallProgressEvent : public fs::TfsCustomEvent {
public:
    using TfsCustomEvent::TfsCustomEvent;
    void Connect() override {
        if (TZipForge* zip = fs::ObjectOf<TZipForge>(Object()))
            zip->OnOverallProgress = [this](TZipForge*, double progress, TZFProcessOperation op, TZFProgressPhase phase,
                                            bool& cancel) {
                // Progress is a percentage of the whole write. With 4 entries and a libzip
                // fraction of 0.625, the third entry is reported at 50 and this event gets 62.5.
                CallHandler({Object(), Variant(progress), Variant(int(op)), Variant(int(phase)), Variant(cancel)});
                // Without a FileName parameter, Cancel sits at index 4 here.
                cancel = GetParam(4).ToBoolean();
            };
    }
    void Disconnect() override {
        if (TZipForge* zip = fs::ObjectOf<TZipForge>(Object())) zip->OnOverallProgress = nullptr;
    }
};
} // namespace

TZipForgeRtti::TZipForgeRtti() {
    fs::TfsScript* u = Begin();
    fs::Class<TZipForge> c(u, QStringLiteral("TZipForge"), QStringLiteral("TComponent"), "a ZIP archive");
    c.constructor("constructor Create(AOwner: TComponent)",
                  [](const Variant& owner) { return new TZipForge(zembo::OwnerArg(owner)); })
        .property(
            QStringLiteral("FileName"), QStringLiteral("string"), [](TZipForge& z) { return z.FileName; },
            [](TZipForge& z, const QString& s) { z.FileName = s; })
        .property(
            QStringLiteral("BaseDir"), QStringLiteral("string"), [](TZipForge& z) { return z.BaseDir; },
            [](TZipForge& z, const QString& s) { z.BaseDir = s; })
        .method("procedure OpenArchive(Mode: Word)", [](TZipForge& z, int mode) { z.OpenArchive(mode); });
    // Registered ahead of AddFiles, whose declaration text names this constant as the default of
    // SearchAttr.
    u->AddConst(QStringLiteral("DefaultSearchAttr"), QStringLiteral("integer"), Variant(DefaultSearchAttr));
    c.method("procedure AddFiles(const FileMask: string; SearchAttr: Integer = DefaultSearchAttr; const ExclusionMask: "
             "String = '')",
             [](TZipForge& z, const QString& mask, int attr, const QString& exclusion) {
                 // The bool result is dropped since the script sees a procedure: a cancelled run
                 // returns quietly, while failures raise.
                 z.AddFiles(mask, attr, exclusion);
             })
        .method("procedure CloseArchive", &TZipForge::CloseArchive);
    // The handlers receive int(op), so the order of these names has to match the C++ enum.
    // AddFiles reports poAdd only.
    u->AddEnumSet(QStringLiteral("TZFProcessOperation"),
                  QStringLiteral("poAdd, poMove, poDelete, poUpdate, poExtract, poTest, poRename, poChangeAttr, "
                                 "poChangeComment, poMakeSFX"));
    u->AddEnumSet(QStringLiteral("TZFProgressPhase"), QStringLiteral("ppStart, ppProcess, ppEnd"));
    c.event(QStringLiteral("OnFileProgress"),
            [](const Variant& obj, const fs::TfsHandler& h) -> fs::TfsCustomEvent* {
                return new TfsZipForgeFileProgressEvent(obj, h);
            })
        .event(QStringLiteral("OnOverallProgress"),
               [](const Variant& obj, const fs::TfsHandler& h) -> fs::TfsCustomEvent* {
                   return new TfsZipForgeOverallProgressEvent(obj, h);
               });
    End(u);
}

} // namespace zembo
