// The app's three anonymization modes: the code each one gives the engine and
// stores as the default, and the label and description the screens show.
#pragma once

#include <QString>
#include <QStringView>
#include <array>

namespace corvane::app {

enum class AnonymizationMode { reversible, numbered, irreversible };

// The three modes in the order the screens show them.
inline constexpr std::array<AnonymizationMode, 3> kAnonymizationModes{
    AnonymizationMode::reversible, AnonymizationMode::numbered, AnonymizationMode::irreversible};

QString modeCode(AnonymizationMode mode);
QString modeLabel(AnonymizationMode mode);
QString modeDescription(AnonymizationMode mode);
// The mode whose code this is; any other text, the empty one included, gives
// reversible.
AnonymizationMode modeFromCode(QStringView code);

}  // namespace corvane::app
