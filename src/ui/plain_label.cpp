#include "ui/plain_label.h"

#include <QMovie>
#include <QPicture>
#include <QPixmap>

int PlainLabel::heightForWidth(int width) const {
    // Only a text's height is kept: a picture or a movie costs nothing to measure.
    if (!wordWrap() || !pixmap().isNull() || !picture().isNull() || movie())
        return QLabel::heightForWidth(width);
    Shape now{text(),     font(),   textFormat(), alignment(),      textInteractionFlags(),
              wordWrap(), margin(), indent(),     contentsMargins()};
    if (!(now == _shape)) {
        _shape = std::move(now);
        _known.fill(Known{});
    }
    for (const Known& k : _known)
        if (k.width == width)
            return k.height;
    const int height = QLabel::heightForWidth(width);
    _known[_next] = Known{width, height};
    _next = (_next + 1) % _known.size();
    return height;
}
