#include "ConfigErrors.h"

namespace dorvex {

void RaiseError(const QString& message) { throw Exception(message); }
void RaiseConvertError(const QString& message) { throw Exception(message); }

QString CurrentErrorText() {
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Неизвестная ошибка");
  }
}

void RaiseLocatedMethod(const char* unit, const char* cls, const char* method) {
  const QString header = QStringLiteral("Модуль: \"%1\", Класс: \"%2\", Метод: \"%3\".")
                             .arg(QString::fromUtf8(unit), QString::fromUtf8(cls), QString::fromUtf8(method));
  throw Exception(header + QStringLiteral("\r\nСбой: \r\n") + CurrentErrorText());
}

void RaiseLocatedRoutine(const char* unit, const char* routine, const QString& line) {
  const QString header = QStringLiteral("Модуль: \"%1\", Подпрограмма: \"%2\".")
                             .arg(QString::fromUtf8(unit), QString::fromUtf8(routine));
  throw Exception(header + QStringLiteral("\r\n") + line + QStringLiteral("\r\n") + CurrentErrorText());
}

}  // namespace dorvex
