/*
 * Shows one cell per server of a launch's batch files and turns mouse drags over the cells into a
 * range of result places. setResults expands each batch file into cells that keep the file's
 * place, its shade and its state, and it counts the shades for the legend. When the servers are
 * the same as before, it keeps the cells and repaints only those whose shade changed. paintEvent
 * fills only the rows the update touches and then draws the marks and outlines in batches. Press,
 * move and release share anchor_ and picked_, and the release emits placesPicked; event() answers
 * tooltips.
 */
#include "state_grid.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <array>

#include "common/printable_text.h"

// An exit with status 0 is Ok and any other status is Failed; NotRun also counts as Failed, and
// Unknown, CleanedUp and any kind not listed fall through to the Unknown shade.
StateGrid::Shade StateGrid::shadeOf(const RunState& state) {
    switch (state.kind) {
        case RunState::Exited:
            return state.exitStatus == 0 ? Ok : Failed;
        case RunState::NotRun:
            return Failed;
        case RunState::Running:
            return Running;
        case RunState::Waiting:
            return Waiting;
        case RunState::TimedOut:
            return TimedOut;
        case RunState::NotStarted:
            return NotStarted;
        case RunState::EndedByUser:
            return EndedByUser;
        case RunState::RunningAtExit:
            return RunningAtExit;
        case RunState::Unknown:
        case RunState::CleanedUp:
            break;
    }
    return Unknown;
}

StateGrid::Shade StateGrid::shadeOf(const BatchResult& result) {
    // The servers of a combined batch file take InBatchFile only once its state is final; while it
    // runs, they show its state as it is.
    return result.combined && result.state.final() ? InBatchFile : shadeOf(result.state);
}

QColor StateGrid::colourOf(Shade shade) {
    // Okabe and Ito's colours for colour-blind readers; waiting and not started are a
    // light and a dark grey, the states of servers that have not run.
    static const QRgb colours[Shades] = {0x009E73, 0xD55E00, 0x56B4E9, 0xE8E8E8, 0xE69F00,
                                         0x5A5A5A, 0xCC79A7, 0x000000, 0x0072B2, 0xF0E442};
    // The array is sized Shades and indexed by the enum, so its entries must follow the enum's
    // order.
    return QColor(colours[shade]);
}

StateGrid::Mark StateGrid::markOf(Shade shade) {
    // Only Failed, TimedOut and Unknown get a mark; every other shade is told by colour alone.
    switch (shade) {
        case Failed:
            return Mark::Cross;
        case TimedOut:
            return Mark::Slash;
        case Unknown:
            return Mark::Dot;
        default:
            return Mark::None;
    }
}

QString StateGrid::nameOf(Shade shade) {
    static const char* const names[Shades] = {"ok",
                                              "failed",
                                              "running",
                                              "waiting",
                                              "timed out",
                                              "not started",
                                              "ended by the user",
                                              "unknown",
                                              "in a combined batch file",
                                              "running when Corvane ended"};
    // The names are indexed by Shade, in the same order as the colours.
    return QString::fromLatin1(names[shade]);
}

StateGrid::StateGrid(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("State grid"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // With height-for-width, layouts ask heightForWidth, so the grid grows in rows as it narrows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void StateGrid::setResults(const QList<BatchResult>& results) {
    std::fill(std::begin(counts_), std::end(counts_), 0);
    // The cells can be reused only when the count and each batch file's serverText match in order,
    // since then each cell still stands for the same server.
    bool sameServers = results.size() == serverTexts_.size();
    for (qsizetype place = 0; sameServers && place < results.size(); ++place)
        sameServers = results[place].serverText == serverTexts_[place];
    if (sameServers) {
        // While a launch runs only states change, and only the cells that changed are drawn
        // again; the names are not made again either.
        for (int i = 0; i < cells_.size(); ++i) {
            Cell& cell = cells_[i];
            const RunState& state = results[cell.place].state;
            const Shade shade = shadeOf(results[cell.place]);
            // The state is copied even when the shade is unchanged, because the tooltip text reads
            // it.
            if (shade != cell.shade)
                update(cellRect(i));
            cell.shade = shade;
            cell.state = state;
            ++counts_[shade];
            if (shade == InBatchFile)
                inBatchFile_ = results[cell.place].serverState();
        }
        setAccessibleDescription(legend());
        return;
    }
    cells_.clear();
    servers_.clear();
    serverTexts_.clear();
    batchNames_.clear();
    // A batch file with three servers gives three cells with the same place; one with no servers
    // gives no cell, but it still takes an entry in serverTexts_ and batchNames_, which keeps both
    // indexed by place.
    for (qsizetype place = 0; place < results.size(); ++place) {
        const Shade shade = shadeOf(results[place]);
        if (shade == InBatchFile)
            inBatchFile_ = results[place].serverState();
        serverTexts_.append(results[place].serverText);
        batchNames_.append(results[place].batchName);
        for (const QString& server : results[place].servers()) {
            cells_.append(Cell{place, shade, results[place].state});
            servers_.append(server);
            ++counts_[shade];
        }
    }
    // The picked indices no longer name the same servers, so the pick is dropped; updateGeometry
    // is needed because the cell count changes the height for a width.
    picked_[0] = picked_[1] = -1;
    updateGeometry();
    update();
    setAccessibleDescription(legend());
}

QString StateGrid::stateText(int cell) const {
    const Cell& at = cells_[cell];
    // A stand-alone BatchResult carries only the name, the state and the combined flag, so that
    // serverState() words the state as it is worded elsewhere.
    BatchResult said;
    said.batchName = batchNames_[at.place];
    said.state = at.state;
    said.combined = at.shade == InBatchFile;
    return said.serverState();
}

void StateGrid::clearPicked() {
    if (picked_[0] >= 0)
        pick(-1, -1);
}

QString StateGrid::legend() const {
    QStringList parts;
    for (int shade = 0; shade < Shades; ++shade) {
        // A normal launch has one batch file: its cells are said as its state.
        if (counts_[shade] > 0)
            parts += QStringLiteral("%1 %2")
                         .arg(counts_[shade])
                         .arg(shade == InBatchFile ? inBatchFile_ : nameOf(Shade(shade)));
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

int StateGrid::columns() const {
    // There is always at least one column, so a narrow width never divides by zero; a width of 95
    // gives 9 columns.
    return std::max(1, width() / kPitch);
}

int StateGrid::heightForWidth(int width) const {
    const int columns = std::max(1, width / kPitch);
    // The rows are rounded up: 25 cells at width 100 give 10 columns, 3 rows and 30 pixels. No
    // cells give 0, which sizeHint raises to one row.
    return int((cells_.size() + columns - 1) / columns) * kPitch;
}

QSize StateGrid::sizeHint() const {
    return QSize(400, std::max(kPitch, heightForWidth(400)));
}

QRect StateGrid::cellRect(int cell) const {
    return cellRect(cell, columns());
}

QRect StateGrid::cellRect(qsizetype cell, int perRow) {
    // With 10 cells to a row, cell 23 is at x 30, y 20, and is 9 by 9 pixels, which leaves the
    // one-pixel gap.
    return QRect(int(cell % perRow) * kPitch, int(cell / perRow) * kPitch, kPitch - 1, kPitch - 1);
}

int StateGrid::cellAt(const QPoint& point) const {
    // Points right of the last whole column belong to no cell: at width 95 the columns end at x
    // 90.
    if (point.x() < 0 || point.y() < 0 || point.x() >= columns() * kPitch)
        return -1;
    // With 10 columns, the point (34, 21) is in row 2, column 3, which is cell 23; a point at x 39
    // lies in the gap.
    const int cell = (point.y() / kPitch) * columns() + point.x() / kPitch;
    // The gap between cells belongs to none.
    if (point.x() % kPitch == kPitch - 1 || point.y() % kPitch == kPitch - 1)
        return -1;
    return cell < cells_.size() ? cell : -1;
}

void StateGrid::paintEvent(QPaintEvent* event) {
    // The colours are built once and kept for every paint.
    static const auto colours = [] {
        std::array<QColor, Shades> all;
        for (int shade = 0; shade < Shades; ++shade)
            all[shade] = colourOf(Shade(shade));
        return all;
    }();
    QPainter painter(this);
    const int perRow = columns();
    const QRect area = event->rect();
    // Only the rows of cells the drawing touches.
    const qsizetype first = qsizetype(std::max(0, area.top() / kPitch)) * perRow;
    const qsizetype end = std::min<qsizetype>(cells_.size(), (area.bottom() / kPitch + 1) * perRow);
    // A drag backwards leaves picked_[0] above picked_[1], hence min and max; with no pick, low is
    // -1 and nothing is outlined.
    const int low = std::min(picked_[0], picked_[1]);
    const int high = std::max(picked_[0], picked_[1]);
    // The marks and the outlines of picked cells are drawn after the cells, each kind
    // with one pen: a change of pen for each marked cell would cost more than the cells.
    QList<QLine> lines;
    QList<QRect> dots;
    QList<QRect> outlines;
    for (qsizetype i = first; i < end; ++i) {
        const QRect cell = cellRect(i, perRow);
        const Shade shade = cells_[i].shade;
        painter.fillRect(cell, colours[shade]);
        const Mark mark = markOf(shade);
        if (mark == Mark::Cross || mark == Mark::Slash) {
            // The slash runs from the bottom-left corner to the top-right, one pixel inside; a
            // cross adds the other diagonal.
            lines.append(QLine(cell.bottomLeft() + QPoint(1, -1), cell.topRight() + QPoint(-1, 1)));
            if (mark == Mark::Cross)
                lines.append(
                    QLine(cell.topLeft() + QPoint(1, 1), cell.bottomRight() - QPoint(1, 1)));
        } else if (mark == Mark::Dot) {
            dots.append(QRect(cell.center() - QPoint(1, 1), QSize(3, 3)));
        }
        if (low >= 0 && i >= low && i <= high)
            outlines.append(cell.adjusted(0, 0, -1, -1));
    }
    // Lines are drawn with a white pen, dots as white fills with no pen, and outlines in the
    // highlight colour with no brush.
    painter.setPen(Qt::white);
    painter.drawLines(lines);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawRects(dots);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(palette().color(QPalette::Highlight));
    painter.drawRects(outlines);
}

void StateGrid::mousePressEvent(QMouseEvent* event) {
    // A press off the cells leaves anchor_ at -1, so the moves and the release that follow do
    // nothing.
    anchor_ = cellAt(event->position().toPoint());
    if (anchor_ >= 0)
        pick(anchor_, anchor_);
}

void StateGrid::mouseMoveEvent(QMouseEvent* event) {
    const int cell = cellAt(event->position().toPoint());
    // Moving onto a gap or past the cells keeps the last range.
    if (anchor_ >= 0 && cell >= 0)
        pick(anchor_, cell);
}

void StateGrid::mouseReleaseEvent(QMouseEvent*) {
    // Because cells follow the results' order, the places of the lowest and highest picked cells
    // bound the batch files picked. picked_ is kept, so the outlines stay until the next press or
    // clearPicked.
    if (anchor_ >= 0 && picked_[0] >= 0) {
        const int low = std::min(picked_[0], picked_[1]);
        const int high = std::max(picked_[0], picked_[1]);
        emit placesPicked(cells_[low].place, cells_[high].place);
    }
    anchor_ = -1;
}

void StateGrid::pick(int from, int to) {
    picked_[0] = from;
    picked_[1] = to;
    // The whole widget is repainted because a shrinking range must clear outlines outside it.
    update();
}

bool StateGrid::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int cell = cellAt(help->pos());
        if (cell < 0) {
            QToolTip::hideText();
        } else {
            // The tip is tied to the cell's rectangle, so leaving the cell hides it; returning
            // true keeps QWidget from handling the tooltip again.
            QToolTip::showText(
                help->globalPos(),
                printableText(servers_[cell]) + QStringLiteral(": ") + stateText(cell), this,
                cellRect(cell));
        }
        return true;
    }
    return QWidget::event(event);
}
