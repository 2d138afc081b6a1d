// The reader of the platform's textual form descriptions ("object Name: TClass ... end"), which
// scripts and lookup windows load into an existing form, and the Qt-backed component classes
// such a description may name.
//
//   object FmDemo: TFmDemo
//     Caption = 'Demo'
//     Width = 300
//     object Edit1: TEdit
//       Left = 8
//       Text = #1055#1088#1080'mer'
//     end
//   end
//
// The root object stands for the form itself: its properties are set on the form, its class
// name is not checked. Every nested object is a component that is created on the form (or, when
// the form already has a child of that name, that child is reused and its properties set).
// Only classes that the caller's IsRegistered accepts and that this reader can build are
// created. The whole description is read and checked before anything is applied: a syntax error,
// an unknown class, an unknown property or a value of the wrong kind raises rtl::Exception with
// the text "<file>(<line>): <message>" and leaves the form as it was.
//
// Components are Qt widgets (or plain QObjects for non-visual ones) whose objectName is the
// component name and whose dynamic property "ClassName" is the platform class name. Event
// properties (OnClick = Handler) are kept as dynamic properties of the same name holding the
// handler's name; a caller that runs the handlers (a script loading a form) passes a
// TFormEventBinding, which checks every handler name before anything is applied and connects
// the events once the whole description is applied.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace uikit {

using TFormClassFilter = std::function<bool(const QString& ClassName)>;

struct TFormEventBinding {
    // Asked for every event property before anything is applied: empty when the handler may be
    // used, else the error text (the reader puts the file and line in front).
    std::function<QString(const QString& Handler)> Check;
    // Called for every event property (the root's with the form) after the description is applied.
    std::function<void(QObject* Component, const QString& Event, const QString& Handler)> Connect;
};

// Reads the file (UTF-8, or Windows-1251 when it is no valid UTF-8) into the form.
void LoadFormFile(const QString& FileName, QWidget* Form, const TFormClassFilter& IsRegistered,
                  const TFormEventBinding& Events = {});
// The same for a description held as text; FileName only names it in messages.
void LoadFormText(const QString& Text, const QString& FileName, QWidget* Form, const TFormClassFilter& IsRegistered,
                  const TFormEventBinding& Events = {});

// The platform class names this reader can build, in a fixed order. Field classes among them
// are read as the persistent fields of the client dataset they stand in.
QStringList FormComponentClasses();
// A new component of that class (nullptr for a class the reader cannot build and for field
// classes). A visual component of a widget parent becomes its child widget.
QObject* CreateFormComponent(const QString& ClassName, QObject* Parent);

// The caption of a component as the platform names it: a label's or button's text, a group's
// title, a tab sheet's tab text, an action's text, a window's title. Accelerator marks ('&')
// are dropped where Qt would show them.
void SetComponentCaption(QObject* Component, const QString& Text);
QString ComponentCaption(const QObject* Component);
// Min (0), Max (1) and Position (2) of scroll bars, track bars, progress bars and up-down
// controls; other components ignore them and read 0.
void SetComponentRange(QObject* Component, int Which, int Value);
int ComponentRange(const QObject* Component, int Which);

} // namespace uikit
