#include "OrvoResolveHelper/PanelStyle.h"

#include <QGuiApplication>
#include <QPalette>

namespace PanelStyle {

namespace {
QColor inkAt(double opacity)
{
    QColor color = ink();
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}
} // namespace

QColor ink() { return QGuiApplication::palette().color(QPalette::WindowText); }
QColor soft() { return inkAt(0.6); }
QColor faint() { return inkAt(0.35); }
QColor hairline() { return inkAt(0.1); }
QColor fill() { return inkAt(0.08); }
QColor problem() { return QColor(0xFF, 0x3B, 0x30); }
QColor live() { return QColor(0x34, 0xC7, 0x59); }

QColor color(HelperPanelRules::Tone tone)
{
    switch (tone) {
    case HelperPanelRules::Tone::ink: return ink();
    case HelperPanelRules::Tone::soft: return soft();
    case HelperPanelRules::Tone::faint: return faint();
    case HelperPanelRules::Tone::problem: return problem();
    case HelperPanelRules::Tone::live: return live();
    }
    return ink();
}

QString css(const QColor& color)
{
    return QString("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

} // namespace PanelStyle
