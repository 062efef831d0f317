// SPDX-License-Identifier: GPL-3.0-or-later
#include "ValueLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

ValueLabel::ValueLabel(QWidget* parent)
    : QLabel(parent)
{}

ValueLabel::~ValueLabel() = default;

bool ValueLabel::OneLine() const
{
    const QString& shown = text();
    if (shown.isEmpty() || wordWrap() || margin() != 0 || indent() > 0 || frameWidth() != 0 || !isEnabled() ||
        !pixmap().isNull() || shown.isRightToLeft() ||
        textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard))
        return false;
    if (textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown)))
        return false;
    for (QChar c : shown) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == u'&' || c == QChar(0x9c) || c.isSurrogate() ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return false;
    }
    return style()->inherits("QFusionStyle"); // whose text is the painter's, in the palette's colour
}

const QTextLayout& ValueLabel::Laid() const
{
    if (FLayout && FLaidText == text() && FLaidFont == font())
        return *FLayout;
    FLaidText = text();
    FLaidFont = font();
    FLayout = std::make_unique<QTextLayout>(FLaidText, FLaidFont, const_cast<ValueLabel*>(this));
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    FLayout->setTextOption(option);
    FLayout->setCacheEnabled(true); // the shaped glyphs are kept for every paint of this text
    FLayout->beginLayout();
    QTextLine line = FLayout->createLine();
    line.setLineWidth(INT_MAX / 256); // no wrapping: one line as wide as the text
    line.setPosition(QPointF(0, 0));
    FLayout->endLayout();
    FLaidHeight = line.ascent() + line.descent();
    return *FLayout;
}

QSize ValueLabel::sizeHint() const
{
    if (!OneLine())
        return QLabel::sizeHint();
    ensurePolished();
    const QTextLine line = Laid().lineAt(0);
    const QMargins margins = contentsMargins();
    const QSize text(static_cast<int>(std::ceil(line.naturalTextWidth())),
                     static_cast<int>(std::ceil(FLaidHeight)));
    return (text + QSize(margins.left() + margins.right(), margins.top() + margins.bottom()))
        .expandedTo(minimumSize());
}

QSize ValueLabel::minimumSizeHint() const
{
    return OneLine() ? sizeHint() : QLabel::minimumSizeHint(); // one line does not wrap
}

void ValueLabel::DrawText()
{
    const QTextLine line = Laid().lineAt(0);
    const QRect area = contentsRect();
    const Qt::Alignment align = QStyle::visualAlignment(Qt::LeftToRight, alignment());
    const qreal width = line.naturalTextWidth();
    qreal top = 0;
    if (align & Qt::AlignBottom)
        top = area.height() - FLaidHeight;
    else if (align & Qt::AlignVCenter)
        top = (area.height() - FLaidHeight) / 2;
    qreal left = 0;
    if (align & Qt::AlignRight)
        left = area.width() - width;
    else if (align & Qt::AlignHCenter)
        left = (area.width() - width) / 2;
    QPainter painter(this);
    painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
    if (!QRectF(area).contains(QRectF(area.x() + left, area.y() + top, width, FLaidHeight)))
        painter.setClipRect(area, Qt::IntersectClip);
    // Placed by its advance, which leaves out trailing spaces, as a label places it.
    const qreal advance = line.horizontalAdvance();
    left = 0;
    if (align & Qt::AlignRight)
        left = area.width() - advance;
    else if (align & Qt::AlignHCenter)
        left = (area.width() - advance) / 2;
    line.draw(&painter, QPointF(area.x() + left, area.y() + top));
}

bool ValueLabel::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        if (!BackgroundCovers())
            DropBackground();
        break;
    case QEvent::ParentChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange: // styles may draw an inactive window in other colours
    case QEvent::Show:
        DropBackground();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

bool ValueLabel::BackgroundCovers() const
{
    const QWidget* box = parentWidget();
    return !FBackground.isNull() && box && FStrip.contains(geometry()) && box->size() == FBoxSize &&
           box->mapTo(window(), QPoint(0, 0)) == FBoxPlace;
}

void ValueLabel::DropBackground()
{
    // Until the picture is taken again, the window paints what lies behind the label, as for any
    // transparent widget.
    FBackground = QPixmap();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (FTakePending)
        return;
    FTakePending = true;
    // Not from a paint: the window is drawn into the picture, which a paint in progress forbids.
    QMetaObject::invokeMethod(this, &ValueLabel::TakeBackground, Qt::QueuedConnection);
}

QRect ValueLabel::Strip() const
{
    // The label's rows from the right edge of the last sibling on its left to the box's right
    // edge: a new text moves the label along them, and nothing else is drawn there.
    const QRect at = geometry();
    int left = 0;
    for (QObject* child : parentWidget()->children()) {
        auto* sibling = qobject_cast<QWidget*>(child);
        if (!sibling || sibling == this || sibling->isHidden())
            continue;
        const QRect other = sibling->geometry();
        if (other.bottom() >= at.top() && other.top() <= at.bottom() && other.right() < at.left())
            left = std::max(left, other.right() + 1);
    }
    return QRect(left, at.top(), std::max(parentWidget()->width() - left, at.right() + 1 - left),
                 at.height());
}

void ValueLabel::TakeBackground()
{
    FTakePending = false;
    QWidget* box = parentWidget();
    if (!isVisible() || size().isEmpty() || !box)
        return; // taken when it is shown
    const qreal ratio = devicePixelRatioF();
    const QRect strip = Strip();
    QPixmap background(strip.size() * ratio);
    background.setDevicePixelRatio(ratio);
    FCapturing = true;
    QWidget* top = window();
    top->render(&background, QPoint(), QRegion(QRect(box->mapTo(top, strip.topLeft()), strip.size())));
    FCapturing = false;
    FBackground = background;
    FStrip = strip;
    FBoxSize = box->size();
    FBoxPlace = box->mapTo(top, QPoint(0, 0));
    setAttribute(Qt::WA_OpaquePaintEvent); // the picture covers every pixel
}

void ValueLabel::paintEvent(QPaintEvent* event)
{
    if (FCapturing)
        return; // the window draws what lies behind the label: leave it
    if (!FBackground.isNull()) {
        QPainter painter(this);
        const qreal ratio = FBackground.devicePixelRatio();
        const QRectF part(QPointF(x() - FStrip.x(), y() - FStrip.y()) * ratio, QSizeF(size()) * ratio);
        painter.drawPixmap(QRectF(QPointF(0, 0), QSizeF(size())), FBackground, part);
    }
    if (OneLine())
        DrawText();
    else
        QLabel::paintEvent(event);
}
