// The debug window's traffic graph: the node's receive and send rates in KB/s over a range
// of minutes, sampled 800 times per range from the ClientModel's byte totals and painted as
// two filled outlines (receive green, send red over it) on an automatically scaled grid.
//
// GUI thread only. The client model is not owned; without one the graph stays black.
#ifndef QUARNEL_QT_TRAFFICGRAPHWIDGET_H
#define QUARNEL_QT_TRAFFICGRAPHWIDGET_H

#include <QQueue>
#include <QWidget>

class ClientModel;
class QPainterPath;
class QTimer;

class TrafficGraphWidget : public QWidget
{
    Q_OBJECT

public:
    static const int DESIRED_SAMPLES = 800;
    static const int XMARGIN = 10;
    static const int YMARGIN = 10;

    explicit TrafficGraphWidget(QWidget* parent = nullptr);
    void setClientModel(ClientModel* model);
    int getGraphRangeMins() const;

    // For tests and the window: the samples, newest first, and the largest of them.
    const QQueue<float>& getInSamples() const { return vSamplesIn; }
    const QQueue<float>& getOutSamples() const { return vSamplesOut; }
    float getMaxRate() const { return fMax; }
    int getSampleInterval() const;
    bool isSampling() const;

protected:
    void paintEvent(QPaintEvent*) override;

public Q_SLOTS:
    void updateRates();
    void setGraphRangeMins(int mins);
    void clear();

private:
    void paintPath(QPainterPath& path, QQueue<float>& samples);

    QTimer* timer;
    float fMax = 0.0f;
    int nMins = 0;
    QQueue<float> vSamplesIn;  // newest first
    QQueue<float> vSamplesOut; // newest first
    quint64 nLastBytesIn = 0;
    quint64 nLastBytesOut = 0;
    ClientModel* clientModel = nullptr;
};

#endif
