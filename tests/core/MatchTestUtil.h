#pragma once
// Synthetic photographs for the match tests: a chart photographed through a known camera,
// and smooth transforms of a picture.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "picture/KivPicture.h"

namespace kivtest {

inline double SrgbToLinear(double v)
{
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

inline double LinearToSrgb(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

// A camera-like change of sRGB colors: linear light through a matrix with cross-talk,
// white-balance gains and an exposure, then a tone curve of its own.
struct Camera {
    double Matrix[3][3] = { { 0.82, 0.14, 0.04 }, { 0.07, 0.84, 0.09 }, { 0.03, 0.13, 0.84 } };
    double Gains[3] = { 1.12, 1.0, 0.86 };
    double Exposure = 0.8;
    // Linear light (after the falloff `light`) to the camera's encoding, 0 .. 255.
    void Apply(const double rgb[3], double light, double out[3]) const
    {
        const double lin[3] = { SrgbToLinear(rgb[0]) * light, SrgbToLinear(rgb[1]) * light, SrgbToLinear(rgb[2]) * light };
        for (int c = 0; c < 3; ++c) {
            const double v = Exposure * Gains[c] * (Matrix[c][0] * lin[0] + Matrix[c][1] * lin[1] + Matrix[c][2] * lin[2]);
            const double x = std::clamp(v, 0.0, 1.0);
            out[c] = 255 * (0.9 * std::pow(x, 0.5) + 0.1 * x); // the camera's tone curve
        }
    }
};

// A projective map of the unit square onto a quadrilateral (Heckbert's closed form), and its
// inverse by the adjugate.
struct SquareToQuad {
    double m[9];
    double inv[9];
    explicit SquareToQuad(const double x[4], const double y[4])
    {
        const double sx = x[0] - x[1] + x[2] - x[3], sy = y[0] - y[1] + y[2] - y[3];
        const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dy1 = y[1] - y[2], dy2 = y[3] - y[2];
        const double det = dx1 * dy2 - dx2 * dy1;
        const double g = (sx * dy2 - dx2 * sy) / det, h = (dx1 * sy - sx * dy1) / det;
        const double a = x[1] - x[0] + g * x[1], b = x[3] - x[0] + h * x[3], c = x[0];
        const double d = y[1] - y[0] + g * y[1], e = y[3] - y[0] + h * y[3], f = y[0];
        const double mm[9] = { a, b, c, d, e, f, g, h, 1 };
        std::copy(mm, mm + 9, m);
        inv[0] = e - f * h;
        inv[1] = c * h - b;
        inv[2] = b * f - c * e;
        inv[3] = f * g - d;
        inv[4] = a - c * g;
        inv[5] = c * d - a * f;
        inv[6] = d * h - e * g;
        inv[7] = b * g - a * h;
        inv[8] = a * e - b * d;
    }
    void Map(double u, double v, double& x, double& y) const
    {
        const double w = m[6] * u + m[7] * v + m[8];
        x = (m[0] * u + m[1] * v + m[2]) / w;
        y = (m[3] * u + m[4] * v + m[5]) / w;
    }
    void Unmap(double x, double y, double& u, double& v) const
    {
        const double w = inv[6] * x + inv[7] * y + inv[8];
        u = (inv[0] * x + inv[1] * y + inv[2]) / w;
        v = (inv[3] * x + inv[4] * y + inv[5]) / w;
    }
};

struct ChartShot {
    double CornerX[4] = { 62, 292, 302, 52 }; // centres of the corner patches, clockwise from the first
    double CornerY[4] = { 48, 62, 196, 186 };
    int Rows = 4, Columns = 6;
    double Blur = 1; // passes of a 3 x 3 binomial blur
    double Noise = 2; // standard deviation, levels
    double Vignetting = 0.1; // light lost at the picture's corners
    Camera Cam;
};

inline void PutPixel(KivPicture& p, int x, int y, const double rgb[3])
{
    std::uint8_t* q = p.Row(y) + 3 * x;
    for (int c = 0; c < 3; ++c)
        q[2 - c] = static_cast<std::uint8_t>(std::clamp(std::lround(rgb[c]), 0L, 255L));
}

// colors: the patches' sRGB colors row by row. Patches fill 84 % of their pitch inside a
// dark frame, on a gray background.
inline KivPicture MakeChartPhoto(int width, int height, const std::vector<std::array<double, 3>>& colors,
    const ChartShot& shot, unsigned seed = 5)
{
    const SquareToQuad warp(shot.CornerX, shot.CornerY);
    std::vector<double> plane(static_cast<std::size_t>(width) * height * 3);
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0, corner = cx * cx + cy * cy;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double u, v;
            warp.Unmap(x, y, u, v);
            u *= shot.Columns - 1;
            v *= shot.Rows - 1;
            double scene[3] = { 118, 112, 104 };
            if (u > -0.75 && u < shot.Columns - 0.25 && v > -0.75 && v < shot.Rows - 0.25) {
                scene[0] = scene[1] = scene[2] = 30;
                const int c = static_cast<int>(std::lround(u)), r = static_cast<int>(std::lround(v));
                if (c >= 0 && c < shot.Columns && r >= 0 && r < shot.Rows && std::fabs(u - c) < 0.42
                    && std::fabs(v - r) < 0.42)
                    std::copy(colors[r * shot.Columns + c].begin(), colors[r * shot.Columns + c].end(), scene);
            }
            const double falloff = 1 - shot.Vignetting * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / corner;
            shot.Cam.Apply(scene, falloff, &plane[(static_cast<std::size_t>(y) * width + x) * 3]);
        }
    for (int pass = 0; pass < shot.Blur; ++pass) {
        std::vector<double> blurred(plane.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0, weight = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int xx = std::clamp(x + dx, 0, width - 1), yy = std::clamp(y + dy, 0, height - 1);
                            const double w = (2 - std::abs(dx)) * (2 - std::abs(dy));
                            sum += w * plane[(static_cast<std::size_t>(yy) * width + xx) * 3 + c];
                            weight += w;
                        }
                    blurred[(static_cast<std::size_t>(y) * width + x) * 3 + c] = sum / weight;
                }
        plane.swap(blurred);
    }
    KivPicture picture(width, height);
    unsigned state = seed;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return ((state >> 8) + 0.5) / 16777216.0;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double* p = &plane[(static_cast<std::size_t>(y) * width + x) * 3];
            double rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = p[c] + shot.Noise * std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
            PutPixel(picture, x, y, rgb);
        }
    return picture;
}

// A green leaf lying over a chart from its patch B2 towards C3, covering about three patches.
inline void PaintLeaf(KivPicture& photo, const ChartShot& shot)
{
    const SquareToQuad warp(shot.CornerX, shot.CornerY);
    double x0, y0, x1, y1;
    warp.Map(0.8 / 5, 1.3 / 3, x0, y0); // from B2 towards C3
    warp.Map(2.2 / 5, 2.3 / 3, x1, y1);
    for (int y = 0; y < photo.Height(); ++y)
        for (int x = 0; x < photo.Width(); ++x) {
            // An ellipse along the line between the two points.
            const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
            const double t = ((x - x0) * dx + (y - y0) * dy) / (len * len), d = std::fabs((x - x0) * dy - (y - y0) * dx) / len;
            if (t > 0 && t < 1 && d < 0.35 * len * std::sqrt(t * (1 - t)) * 2) {
                const double green[3] = { 60.0 + (x * 7 % 5), 110.0 + (y * 3 % 7), 40 };
                PutPixel(photo, x, y, green);
            }
        }
}

// A picture with smooth regions of many colors, for the picture match.
inline KivPicture MakeScene(int width, int height, unsigned seed = 3)
{
    KivPicture picture(width, height);
    unsigned state = seed * 2654435761u + 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const double noise = static_cast<int>(state >> 29) - 3.5;
            const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
            const double rgb[3] = { 128 + 110 * std::sin(5.1 * fx + 1.3 * std::cos(4 * fy)) + noise,
                128 + 105 * std::sin(4.3 * fy + 2.1 * fx * fx + 0.7) + noise,
                128 + 100 * std::cos(3.7 * (fx + fy) + 1.9 * std::sin(6 * fx * fy)) + noise };
            PutPixel(picture, x, y, rgb);
        }
    return picture;
}

// Applies f(rgb in, rgb out) (0 .. 255 doubles) to every pixel.
template <class F> KivPicture Transform(const KivPicture& source, F f)
{
    KivPicture result(source.Width(), source.Height());
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) {
            const std::uint8_t* p = source.Row(y) + 3 * x;
            const double in[3] = { double(p[2]), double(p[1]), double(p[0]) };
            double out[3];
            f(in, out);
            PutPixel(result, x, y, out);
        }
    return result;
}

inline bool SamePixelsOf(const KivPicture& a, const KivPicture& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (!std::equal(a.Row(y), a.Row(y) + a.Width() * 3, b.Row(y)))
            return false;
    return true;
}

} // namespace kivtest
