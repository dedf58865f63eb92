/*
 * Samples the client model's running byte totals on a timer and draws the received rate in green
 * and the sent rate in red. On each timeout updateRates turns the growth since the last totals
 * into KB/s, puts it at the front of the queues, finds the new peak fMax and asks for a repaint.
 * paintEvent only reads that state and scales everything by fMax. The constructor leaves the timer
 * stopped; clear starts it, also when called through setGraphRangeMins, which sets the interval
 * first.
 */
#include "trafficgraphwidget.h"

#include "clientmodel.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

TrafficGraphWidget::TrafficGraphWidget(QWidget* parent) : QWidget(parent), timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &TrafficGraphWidget::updateRates);
}

void TrafficGraphWidget::setClientModel(ClientModel* model)
{
    // Handed the model it has (the debug window taking in a graph that records already),
    // it keeps its totals: starting them again would drop the traffic of the running sample.
    if (model == clientModel)
        return;
    clientModel = model;
    // The totals are cumulative, so the present ones become the base; otherwise the first sample
    // would show all earlier traffic as one burst. After a detach the timer may run on, but
    // updateRates adds no samples.
    if (model) {
        nLastBytesIn = model->getTotalBytesRecv();
        nLastBytesOut = model->getTotalBytesSent();
    }
}

int TrafficGraphWidget::getGraphRangeMins() const
{
    return nMins;
}

int TrafficGraphWidget::getSampleInterval() const
{
    return timer->interval();
}

bool TrafficGraphWidget::isSampling() const
{
    return timer->isActive();
}

// Outlines one area from the bottom right corner through the samples, newest first, and down to
// the baseline under the oldest. It divides by fMax, so the caller must have ruled out zero.
void TrafficGraphWidget::paintPath(QPainterPath& path, QQueue<float>& samples)
{
    const int sampleCount = samples.size();
    if (sampleCount == 0)
        return;
    const int h = height() - YMARGIN * 2, w = width() - XMARGIN * 2;
    int x = XMARGIN + w;
    path.moveTo(x, YMARGIN + h);
    for (int i = 0; i < sampleCount; ++i) {
        // The step depends on DESIRED_SAMPLES, not on how many samples exist, so a short history
        // fills only the right part and grows leftwards.
        x = XMARGIN + w - w * i / DESIRED_SAMPLES;
        const int y = YMARGIN + h - static_cast<int>(h * samples.at(i) / fMax);
        path.lineTo(x, y);
    }
    path.lineTo(x, YMARGIN + h);
}

void TrafficGraphWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);

    // Without traffic in the kept samples only the black background is drawn; the logarithm and
    // the divisions below need a positive peak.
    if (fMax <= 0.0f)
        return;

    QColor axisCol(Qt::gray);
    const int h = height() - YMARGIN * 2;
    painter.setPen(axisCol);
    painter.drawLine(XMARGIN, YMARGIN + h, width() - XMARGIN, YMARGIN + h);

    // The coarse scale: lines at every power-of-ten step below the largest rate.
    const int base = static_cast<int>(std::floor(std::log10(fMax)));
    // With a peak of 250 KB/s base is 2 and val 100, giving lines at 100 and 200; 250 / 100 is
    // 2.5, so the finer scale with steps of 10 follows.
    float val = std::pow(10.0f, base);
    const QString units = tr("KB/s");
    painter.drawText(XMARGIN, YMARGIN + h - static_cast<int>(h * val / fMax),
                     QString("%1 %2").arg(val).arg(units));
    for (int k = 1; k * val < fMax; ++k) {
        const int yy = YMARGIN + h - static_cast<int>(h * (k * val) / fMax);
        painter.drawLine(XMARGIN, yy, width() - XMARGIN, yy);
    }
    // A finer, darker scale when the coarse one has three lines or fewer; every tenth
    // fine line lies on a coarse one and is left out.
    if (fMax / val <= 3.0f) {
        axisCol = axisCol.darker();
        val = std::pow(10.0f, base - 1);
        painter.setPen(axisCol);
        painter.drawText(XMARGIN, YMARGIN + h - static_cast<int>(h * val / fMax),
                         QString("%1 %2").arg(val).arg(units));
        for (int k = 1; k * val < fMax; ++k) {
            if (k % 10 == 0)
                continue;
            const int yy = YMARGIN + h - static_cast<int>(h * (k * val) / fMax);
            painter.drawLine(XMARGIN, yy, width() - XMARGIN, yy);
        }
    }

    if (!vSamplesIn.empty()) {
        QPainterPath p;
        paintPath(p, vSamplesIn);
        painter.fillPath(p, QColor(0, 255, 0, 128));
        painter.setPen(Qt::green);
        painter.drawPath(p);
    }
    if (!vSamplesOut.empty()) {
        QPainterPath p;
        paintPath(p, vSamplesOut);
        painter.fillPath(p, QColor(255, 0, 0, 128));
        painter.setPen(Qt::red);
        painter.drawPath(p);
    }
}

void TrafficGraphWidget::updateRates()
{
    if (!clientModel)
        return;

    const quint64 bytesIn = clientModel->getTotalBytesRecv(), bytesOut = clientModel->getTotalBytesSent();
    // The interval is in milliseconds: 10240 bytes in 5000 ms are 10 * 1000 / 5000 = 2 KB/s.
    const float inRate = static_cast<float>(bytesIn - nLastBytesIn) / 1024.0f * 1000 / timer->interval();
    const float outRate = static_cast<float>(bytesOut - nLastBytesOut) / 1024.0f * 1000 / timer->interval();
    vSamplesIn.push_front(inRate);
    vSamplesOut.push_front(outRate);
    nLastBytesIn = bytesIn;
    nLastBytesOut = bytesOut;

    while (vSamplesIn.size() > DESIRED_SAMPLES)
        vSamplesIn.pop_back();
    while (vSamplesOut.size() > DESIRED_SAMPLES)
        vSamplesOut.pop_back();

    // Searched afresh over both queues, so the two curves share one scale and it shrinks again
    // once a peak has dropped out.
    float tmax = 0.0f;
    for (const float f : vSamplesIn)
        tmax = std::max(tmax, f);
    for (const float f : vSamplesOut)
        tmax = std::max(tmax, f);
    fMax = tmax;
    update();
}

void TrafficGraphWidget::setGraphRangeMins(int mins)
{
    nMins = mins;
    const int msecsPerSample = nMins * 60 * 1000 / DESIRED_SAMPLES;
    timer->stop();
    timer->setInterval(msecsPerSample);
    // Samples taken at the old interval would be misplaced on the new time axis, so they are
    // dropped; this also restarts the timer.
    clear();
}

void TrafficGraphWidget::clear()
{
    timer->stop();
    vSamplesOut.clear();
    vSamplesIn.clear();
    fMax = 0.0f;
    // Fresh base totals keep traffic from before the clearing out of the next sample.
    if (clientModel) {
        nLastBytesIn = clientModel->getTotalBytesRecv();
        nLastBytesOut = clientModel->getTotalBytesSent();
    }
    timer->start();
}
