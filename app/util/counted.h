// A count with its noun in Italian: "1 valore", "2 valori", "0 valori".
#pragma once

#include <QString>

namespace corvane::app {

inline QString counted(qsizetype n, QStringView one, QStringView many) {
  return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many).toString();
}

}  // namespace corvane::app
