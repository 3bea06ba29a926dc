#pragma once
// The picture and the correction the command-line benchmarks share, so that their figures
// can be set side by side.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "picture/KivPicture.h"

namespace bench {

// Smooth color fields with grain, so that the picture has as many distinct colors as a photo.
inline KivPicture PhotoLike(int width, int height)
{
    KivPicture picture(width, height);
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = picture.Row(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const double u = x / static_cast<double>(width), v = y / static_cast<double>(height);
            const int grain = static_cast<int>(random() % 13) - 6;
            const double r = 128 + 100 * std::sin(5 * u + 2 * v) + grain;
            const double g = 120 + 90 * std::sin(3 * v - 4 * u + 1) + grain;
            const double b = 110 + 80 * std::cos(7 * u * v + 3 * v) + grain;
            p[0] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
        }
    }
    return picture;
}

// The five anchors and 15 pairs, gammas 1.0 1.3 0.8.
inline std::string CliCorrection()
{
    std::string text = "gamma 1.0 1.3 0.8\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";
    for (int i = 0; i < 15; ++i) {
        const int r = 30 + 13 * i, g = 220 - 11 * i, b = 60 + (i * 37) % 150;
        text += "pair " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + " "
            + std::to_string(std::min(255, r + 6)) + " " + std::to_string(std::max(0, g - 4)) + " " + std::to_string(b)
            + "\n";
    }
    return text;
}

} // namespace bench
