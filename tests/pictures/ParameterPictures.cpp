// Pictures of the parameter editing: sliders of every kind, the rows, the charts and their
// backgrounds, the basic, advanced and colour panels, the histogram and the curves.

#include "common/QuietHistory.h"
#include "pictures/PictureSupport.h"

#include "Editor/AdvancedPanel.h"
#include "Editor/BasicPanel.h"
#include "Editor/ChartImages.h"
#include "Editor/ColorPanel.h"
#include "Editor/CurveControl.h"
#include "Editor/CurvesPanel.h"
#include "Editor/HistogramPanel.h"
#include "Editor/LCHControl.h"
#include "Editor/ParameterControl.h"
#include "Editor/ParameterControlEx.h"
#include "Editor/ParameterLCHControlEx.h"
#include "Editor/Slider.h"
#include "Widgets/IccPalette.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A preset with values and chart points off their neutral state.
PresetPtr samplePreset()
{
    // Parameters not set here, the lights values among them, and the green curve keep what the
    // Preset constructor gives them, so the pictures show changed and unchanged controls side by
    // side.
    auto preset = std::make_shared<Preset>("Sample");
    int* v = preset->parameters;
    v[MaskPreset::Brightness] = 25;
    v[MaskPreset::Contrast] = -15;
    v[MaskPreset::WhitePoint] = 40;
    v[MaskPreset::HighlightsProtection] = 60;
    v[MaskPreset::Shadows] = -30;
    v[MaskPreset::Blacks] = 10;
    v[MaskPreset::Sharpening] = 35;
    v[MaskPreset::MidtoneContrast] = 45;
    v[MaskPreset::Details] = -20;
    v[MaskPreset::Clarity] = 70;
    v[MaskPreset::Temperature] = 30;
    v[MaskPreset::Tint] = -12;
    v[MaskPreset::Saturation] = 20;
    v[MaskPreset::Hue] = -60;
    v[MaskPreset::Red] = 15;
    v[MaskPreset::Blue] = -25;
    preset->points[Preset::BrightnessPoints] = { PointLCH(0.1, 0.5, 0.3f), PointLCH(0.55, -0.4, 0.3f) };
    preset->points[Preset::ContrastPoints] = { PointLCH(0.33, 0.6, 0.2f) };
    preset->points[Preset::MidtoneContrastPoints] = { PointLCH(0.6, -0.5, 0.4f) };
    preset->points[Preset::ClarityPoints] = { PointLCH(0.2, 0.3, 0.3f), PointLCH(0.8, 0.7, 0.15f) };
    preset->points[Preset::SaturationPoints] = { PointLCH(0.05, 0.8, 0.25f), PointLCH(0.6, -0.6, 0.3f) };
    preset->points[Preset::HuePoints] = { PointLCH(0.4, 0.5, 0.3f) };
    // The curves are lists of points with x rising from 0 to 1. The main curve lifts black to 0.04
    // and lowers white to 0.97, so its end points are visibly off the corners.
    preset->curvePoints = { QPointF(0, 0.04), QPointF(0.3, 0.22), QPointF(0.7, 0.8), QPointF(1, 0.97) };
    preset->curvePointsR = { QPointF(0, 0), QPointF(0.5, 0.56), QPointF(1, 1) };
    preset->curvePointsB = { QPointF(0, 0.05), QPointF(0.5, 0.44), QPointF(1, 1) };
    return preset;
}

// Three smooth mountains with the blue one low, red in the middle and green high.
Histogram sampleHistogram()
{
    Histogram h;
    // A bell curve that is 1 at its centre and falls to about 0.37 at one width to either side.
    auto bump = [](int i, float centre, float width) { return std::exp(-std::pow((i - centre) / width, 2.0f)); };
    float peak = 0.0f;
    for (int i = 0; i < 256; ++i) {
        auto& bin = h.bins[i];
        // Each channel is one broad bump with a small second one elsewhere, so that the three
        // outlines cross and can be told apart.
        bin.r = 0.7f * bump(i, 120, 45) + 0.2f * bump(i, 230, 12);
        bin.g = 0.6f * bump(i, 150, 50) + 0.15f * bump(i, 40, 20);
        bin.b = 0.8f * bump(i, 70, 35) + 0.1f * bump(i, 200, 30);
        bin.y = 0.3f * bin.r + 0.6f * bin.g + 0.1f * bin.b;
        // The luminance is left out because its weights add up to 1, so it cannot exceed the
        // highest channel.
        peak = std::max({ peak, bin.r, bin.g, bin.b });
    }
    // Brings the tallest colour bin to 1. The peak is the blue one near bin 70, about 0.8, which
    // gives a scale of about 1.25. One scale for all channels keeps their relative heights. The
    // bumps are above zero, so the division is defined.
    h.rgbScale = h.rScale = h.gScale = h.bScale = 1.0f / peak;
    // Luminance has its own factor: it stays below about 0.65, so 1.5 raises it without passing 1.
    h.yScale = 1.5f;
    h.valid = true;
    return h;
}

// Lets a widget shown on its own paint the window colour it would otherwise get from its
// surroundings. It returns the same widget for use in an expression; ownership stays with the
// caller.
QWidget* dark(QWidget* widget)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, IccPalette::instance().display(IccPalette::window));
    widget->setPalette(palette);
    return widget;
}

void sliders()
{
    auto* board = dark(new QWidget);
    auto* layout = new QVBoxLayout(board);
    char const* names[] = { "Temperature", "Tint", "Saturation", "Vibrance", "Hue", "Red", "Green", "Blue", "Default" };
    // The loop includes DefaultSlider, so names needs one entry for each enumeration value up to
    // it, in the same order.
    for (int kind = 0; kind <= DefaultSlider; ++kind) {
        auto* label = new QLabel(names[kind]);
        auto* slider = new Slider;
        slider->setOrientation(Qt::Horizontal);
        slider->setRange(-100, 100);
        slider->setFixedHeight(10);
        slider->setSliderParameter(SliderParameter(kind));
        // Spreads the knobs over the range, 15 apart: kind 0 stands at -60 and kind 4 at 0.
        slider->setValue(-60 + 15 * kind);
        layout->addWidget(label);
        layout->addWidget(slider);
    }
    board->resize(320, 360);
    board->show();
    save(board, "Parameter-Sliders");
    // The layout has made the labels and sliders children of the board, so this deletes them as
    // well.
    delete board;
}

// The controls receive addresses inside the preset, not copies of its values, so the preset must
// outlive the board. The caller holds it for the whole set.
void rows(PresetPtr const& preset)
{
    auto* board = dark(new QWidget);
    auto* layout = new QVBoxLayout(board);
    auto* plain = new ParameterControl;
    plain->setLabel("Shadows");
    plain->setParameters(&preset->parameters[MaskPreset::Shadows], &preset->baseParameters[MaskPreset::Shadows]);
    auto* pair = new ParameterControlEx;
    pair->setLabel("Temperature");
    pair->setLabelLights("Lights Temperature");
    pair->setSliderParameter(TemperatureSlider);
    int* v = preset->parameters;
    int* b = preset->baseParameters;
    // A paired row takes four addresses: value and base value of the parameter, then the same two
    // for its lights counterpart.
    pair->setParameters(&v[MaskPreset::Temperature], &b[MaskPreset::Temperature], &v[MaskPreset::TemperatureLights],
        &b[MaskPreset::TemperatureLights]);
    auto* lights = new ParameterControlEx;
    lights->setLabel("Tint");
    lights->setLabelLights("Lights Tint");
    lights->setSliderParameter(TintSlider);
    lights->setParameters(
        &v[MaskPreset::Tint], &b[MaskPreset::Tint], &v[MaskPreset::TintLights], &b[MaskPreset::TintLights]);
    // Shows this row with its lights side checked, while the Temperature row above keeps its
    // initial state.
    lights->setLightsChecked(true);
    auto* charted = new ParameterLCHControlEx;
    charted->setLabel("Brightness");
    charted->setLabelLights("Lights Brightness");
    // The chart gets two backgrounds, one for its normal view and one for the luminance view that
    // is switched on further down.
    charted->setImageCreator(brightnessImage, QColor(255, 255, 255, 180), Qt::white);
    charted->setLuminanceImageCreator(
        luminanceBrightnessImage, monitorColor(255, 255, 0, 190), monitorColor(255, 255, 128, 255));
    auto* p = preset->points;
    auto* bp = preset->basePoints;
    // Besides the four values, the chart takes points and base points for three charts: normal,
    // lights and luminance. Each current address is followed by its base, and the order has to be
    // kept.
    charted->setParameters(&v[MaskPreset::Brightness], &b[MaskPreset::Brightness], &v[MaskPreset::BrightnessLights],
        &b[MaskPreset::BrightnessLights], &p[Preset::BrightnessPoints], &bp[Preset::BrightnessPoints],
        &p[Preset::BrightnessLightsPoints], &bp[Preset::BrightnessLightsPoints], &p[Preset::BrightnessLuminancePoints],
        &bp[Preset::BrightnessLuminancePoints]);
    for (QWidget* w : std::initializer_list<QWidget*> { plain, pair, lights, charted })
        layout->addWidget(w);
    board->resize(340, 230);
    board->show();
    save(board, "Parameter-Rows");
    // Two more states of the same control, saved without the rest of the board. Luminance is
    // switched off again first, so that the disabled picture shows the normal chart.
    charted->setLuminanceChecked(true);
    settle();
    save(charted, "Parameter-ChartLuminance");
    charted->setLuminanceChecked(false);
    charted->setLCHControlEnabled(false);
    settle();
    save(charted, "Parameter-ChartDisabled");
    delete board;
}

void chartWithMarker(PresetPtr const& preset)
{
    auto* chart = new LCHControl(nullptr, false);
    chart->resize(331, 96);
    chart->setImageCreator(hueImage, QColor(255, 255, 255, 180), Qt::white, false);
    chart->setPoints(&preset->points[Preset::HuePoints]);
    // A fixed colour stands in for one picked from an image, so the marker lands at the same place
    // on every run.
    chart->selectColor(true, ColorRGB<float, false> { 0.2f, 0.6f, 0.9f });
    chart->show();
    settle();
    save(chart, "Parameter-ChartMarker");
    delete chart;
}

void backgrounds()
{
    using Creator = QImage (*)(QSize);
    // The creators share one signature, so plain function pointers let a single loop draw them
    // all.
    struct Entry {
        char const* name;
        Creator creator;
    } const entries[] = { { "brightness", brightnessImage }, { "luminanceBrightness", luminanceBrightnessImage },
        { "contrast", contrastImage }, { "luminanceContrast", luminanceContrastImage },
        { "midtoneContrast", midtoneContrastImage }, { "luminanceMidtoneContrast", luminanceMidtoneContrastImage },
        { "emphasizingLight", emphasizingLightImage }, { "luminanceEmphasizingLight", luminanceEmphasizingLightImage },
        { "details", detailsImage }, { "luminanceDetails", luminanceDetailsImage }, { "clarity", clarityImage },
        { "luminanceClarity", luminanceClarityImage }, { "saturation", saturationImage },
        { "luminanceSaturation", luminanceSaturationImage }, { "hue", hueImage },
        { "luminanceHue", luminanceHueImage } };
    // One sheet: the sixteen images at a chart's size with their names.
    QSize const size(329, 79);
    // Two columns and eight rows with a margin of 10: 2 * 339 + 10 = 688 wide and 8 * 103 + 10 =
    // 834 high. The 24 extra pixels in a row are 16 for the name and 8 of gap. Another entry needs
    // this size and the loop's bound changed.
    QImage sheet(2 * (size.width() + 10) + 10, 8 * (size.height() + 24) + 10, QImage::Format_RGB32);
    sheet.fill(IccPalette::instance().display(IccPalette::window));
    QPainter painter(&sheet);
    painter.setPen(QColor(255, 255, 255, 170));
    for (int i = 0; i < 16; ++i) {
        // Even entries go left and odd ones right, which sets each chart beside its luminance
        // version. Entry 5 lands at x = 349, y = 216.
        int const x = 10 + (i % 2) * (size.width() + 10);
        int const y = 10 + (i / 2) * (size.height() + 24);
        painter.drawText(x, y + 10, entries[i].name);
        painter.drawImage(x, y + 16, entries[i].creator(size));
    }
    // Painting has to be finished before the sheet is converted to a pixmap.
    painter.end();
    auto* label = new QLabel;
    label->setPixmap(QPixmap::fromImage(sheet));
    label->resize(sheet.size());
    label->show();
    save(label, "Parameter-ChartBackgrounds");
    delete label;
}

// A template, so that the two setters are called on the concrete panel class. It does not delete
// the panel, which lets the caller change it and save it again.
template <class Panel> void panel(Panel* panel, PresetPtr const& preset, QSize size, QString const& name)
{
    panel->setHistoryTools(quietHistory());
    panel->setPreset(preset);
    dark(panel)->resize(size);
    panel->show();
    settle();
    save(panel, name);
}

void panels(PresetPtr const& preset)
{
    auto* basic = new BasicPanel;
    panel(basic, preset, QSize(340, 560), "Parameter-BasicPanel");
    delete basic;
    auto* advanced = new AdvancedPanel;
    panel(advanced, preset, QSize(340, 520), "Parameter-AdvancedPanel");
    delete advanced;
    auto* colour = new ColorPanel;
    panel(colour, preset, QSize(340, 480), "Parameter-ColorPanel");
    auto mask = std::make_shared<MaskPreset>("Mask", 1, 1);
    mask->initParameters();
    // Written after initParameters, so that the initialisation cannot overwrite it.
    mask->parameters[MaskPreset::Temperature] = -40;
    // The same panel switches from the whole picture's preset to a mask's, which shows what
    // differs between the two.
    colour->setMaskPreset(mask);
    settle();
    save(colour, "Parameter-ColorPanel-Mask");
    delete colour;
}

void histogramAndCurves(PresetPtr const& preset)
{
    Histogram const histogram = sampleHistogram();
    auto* view = new HistogramPanel;
    view->resize(371, 200);
    view->setHistogram(histogram);
    view->show();
    settle();
    save(view, "Parameter-Histogram");
    // Cleared on a view that has already drawn data, so the second picture also shows that nothing
    // of the first remains.
    view->clearHistogram();
    settle();
    save(view, "Parameter-Histogram-Empty");
    delete view;

    auto* curve = new CurveControl;
    curve->resize(300, 300);
    // The editor works on the preset's own point lists through these addresses, so the preset must
    // outlive it.
    curve->setParameters(&preset->curvePoints);
    curve->setParametersR(&preset->curvePointsR);
    curve->setParametersG(&preset->curvePointsG);
    curve->setParametersB(&preset->curvePointsB);
    curve->setHistogramColor(monitorColor(80, 80, 80, 255));
    // The member pointer selects which value of each bin is drawn behind the curve, here the
    // luminance.
    curve->setHistogram(histogram, &Histogram::y);
    curve->show();
    settle();
    save(curve, "Parameter-CurveEditor");
    delete curve;

    auto* curves = new CurvesPanel;
    curves->setHistoryTools(quietHistory());
    curves->setPreset(preset);
    curves->setHistogram(histogram);
    dark(curves)->resize(320, 340);
    curves->show();
    settle();
    save(curves, "Parameter-CurvesPanel");
    delete curves;
}

// One preset serves all the pictures and is held here until the last widget bound to it is gone.
// The const covers the pointer only; the controls get writable addresses into the preset.
void parameterPictures()
{
    PresetPtr const preset = samplePreset();
    sliders();
    rows(preset);
    chartWithMarker(preset);
    backgrounds();
    panels(preset);
    histogramAndCurves(preset);
}

} // namespace

// Registers the set before main starts; the widgets are built only when main runs it.
PictureSet const parameters("Parameters", parameterPictures);
