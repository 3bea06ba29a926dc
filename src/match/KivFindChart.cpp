#include "match/KivFindChart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "engine/KivSolvers.h"
#include "match/KivChartReference.h"
#include "picture/KivPicture.h"

namespace {

// The picture is searched at most this wide or high: a patch of a chart of 1 % of the
// frame still spans some ten pixels there.
constexpr int SearchSide = 1200;
// Fewest pixels of a patch at the search size.
constexpr int MinPatchPixels = 9;
// A grid position holds a patch when the region's centre lies within this share of the
// pitch of it.
constexpr double OnGrid = 0.3;
// Grids tried on their colors, the most populated first.
constexpr int GridsTried = 6;
// Root-mean-square misfit (levels) of the colors beyond which a grid is not the chart.
constexpr double MaxMisfit = 28;

struct Plane {
    int Width = 0, Height = 0;
    std::vector<float> Rgb; // red, green, blue per pixel
    const float* At(int x, int y) const { return &Rgb[(static_cast<std::size_t>(y) * Width + x) * 3]; }
};

// The picture reduced by whole factors (the mean of each block), then smoothed by a 3 x 3
// box so that sensor noise does not split a patch.
Plane Reduce(const KivPicture& picture, int factor)
{
    Plane block;
    block.Width = picture.Width() / factor;
    block.Height = picture.Height() / factor;
    block.Rgb.assign(static_cast<std::size_t>(block.Width) * block.Height * 3, 0.0f);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(block.Width) * 3);
    const float scale = 1.0f / (factor * factor);
    for (int by = 0; by < block.Height; ++by) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int y = by * factor; y < (by + 1) * factor; ++y) {
            const std::uint8_t* line = picture.Row(y);
            for (int bx = 0; bx < block.Width; ++bx) {
                std::uint32_t* s = &sums[static_cast<std::size_t>(bx) * 3];
                const std::uint8_t* p = line + static_cast<std::size_t>(bx) * factor * 3;
                for (int k = 0; k < factor; ++k, p += 3) {
                    s[0] += p[2];
                    s[1] += p[1];
                    s[2] += p[0];
                }
            }
        }
        float* out = &block.Rgb[static_cast<std::size_t>(by) * block.Width * 3];
        for (std::size_t i = 0; i < sums.size(); ++i)
            out[i] = sums[i] * scale;
    }
    Plane smooth = block;
    for (int y = 0; y < block.Height; ++y)
        for (int x = 0; x < block.Width; ++x)
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                int count = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx >= 0 && xx < block.Width && yy >= 0 && yy < block.Height) {
                            sum += block.At(xx, yy)[c];
                            ++count;
                        }
                    }
                smooth.Rgb[(static_cast<std::size_t>(y) * block.Width + x) * 3 + c] = sum / count;
            }
    return smooth;
}

float Difference(const float* a, const float* b)
{
    return std::max({ std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2]) });
}

struct Region {
    double X = 0, Y = 0;        // centre
    double Area = 0;            // pixels
    double Xx = 0, Yy = 0, Xy = 0; // second moments about the centre
};

int Find(std::vector<int>& parent, int i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Uniform regions shaped like a patch: pixels whose neighbourhood is flat, joined to flat
// neighbours of nearly their color; kept when the region's area is what its second moments
// give for a filled quadrilateral (not a ring, a line or a ragged blot).
std::vector<Region> FindRegions(const Plane& plane)
{
    const int w = plane.Width, h = plane.Height;
    // The noise left after smoothing, from the median step between neighbours.
    std::vector<float> steps;
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x + 1 < w; x += 3)
            steps.push_back(Difference(plane.At(x, y), plane.At(x + 1, y)));
    float noise = 1;
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
        noise = std::max(1.0f, steps[steps.size() / 2]);
    }
    const float flatLimit = std::max(4.0f, 2.5f * noise);
    std::vector<std::uint8_t> flat(static_cast<std::size_t>(w) * h, 0);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const float g = std::max(Difference(plane.At(x - 1, y), plane.At(x + 1, y)),
                                Difference(plane.At(x, y - 1), plane.At(x, y + 1))) / 2;
            flat[static_cast<std::size_t>(y) * w + x] = g < flatLimit;
        }
    std::vector<int> parent(static_cast<std::size_t>(w) * h);
    std::iota(parent.begin(), parent.end(), 0);
    auto join = [&](int a, int b) {
        a = Find(parent, a);
        b = Find(parent, b);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    };
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const int i = y * w + x;
            if (!flat[i])
                continue;
            if (flat[i + 1] && Difference(plane.At(x, y), plane.At(x + 1, y)) < flatLimit)
                join(i, i + 1);
            if (flat[i + w] && Difference(plane.At(x, y), plane.At(x, y + 1)) < flatLimit)
                join(i, i + w);
        }
    struct Sums {
        double N = 0, X = 0, Y = 0, Xx = 0, Yy = 0, Xy = 0;
    };
    std::vector<int> index(parent.size(), -1);
    std::vector<Sums> sums;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const int i = y * w + x;
            if (!flat[i])
                continue;
            const int root = Find(parent, i);
            if (index[root] < 0) {
                index[root] = static_cast<int>(sums.size());
                sums.emplace_back();
            }
            Sums& s = sums[index[root]];
            s.N += 1;
            s.X += x;
            s.Y += y;
            s.Xx += double(x) * x;
            s.Yy += double(y) * y;
            s.Xy += double(x) * y;
        }
    std::vector<Region> regions;
    const double largest = double(w) * h / 12;
    for (const Sums& s : sums) {
        if (s.N < MinPatchPixels || s.N > largest)
            continue;
        Region r;
        r.Area = s.N;
        r.X = s.X / s.N;
        r.Y = s.Y / s.N;
        r.Xx = s.Xx / s.N - r.X * r.X + 1.0 / 12; // a pixel is a unit square
        r.Yy = s.Yy / s.N - r.Y * r.Y + 1.0 / 12;
        r.Xy = s.Xy / s.N - r.X * r.Y;
        const double det = r.Xx * r.Yy - r.Xy * r.Xy;
        if (!(det > 0))
            continue;
        // A filled parallelogram of area A has a determinant of (A / 12)^2.
        const double fill = r.Area / (12 * std::sqrt(det));
        const double trace = r.Xx + r.Yy, root = std::sqrt(std::max(0.0, trace * trace / 4 - det));
        const double elongation = std::sqrt((trace / 2 + root) / std::max(1e-9, trace / 2 - root));
        if (fill < 0.7 || fill > 1.15 || elongation > 3)
            continue;
        regions.push_back(r);
    }
    return regions;
}

// A projective map from grid positions (u, v) to the search plane, fitted by least squares.
struct GridMap {
    double H[9] = {};
    bool Valid = false;
    void Map(double u, double v, double& x, double& y) const
    {
        const double q = H[6] * u + H[7] * v + H[8];
        x = (H[0] * u + H[1] * v + H[2]) / q;
        y = (H[3] * u + H[4] * v + H[5]) / q;
    }
    // Grid position of a point: the inverse map, by the adjugate.
    void Unmap(double x, double y, double& u, double& v) const
    {
        const double* m = H;
        const double i0 = m[4] * m[8] - m[5] * m[7], i1 = m[2] * m[7] - m[1] * m[8], i2 = m[1] * m[5] - m[2] * m[4];
        const double i3 = m[5] * m[6] - m[3] * m[8], i4 = m[0] * m[8] - m[2] * m[6], i5 = m[2] * m[3] - m[0] * m[5];
        const double i6 = m[3] * m[7] - m[4] * m[6], i7 = m[1] * m[6] - m[0] * m[7], i8 = m[0] * m[4] - m[1] * m[3];
        const double q = i6 * x + i7 * y + i8;
        u = (i0 * x + i1 * y + i2) / q;
        v = (i3 * x + i4 * y + i5) / q;
    }
};

struct Cell {
    int U, V;
    int Region;
};

// The projective map through the cells' regions; affine where too few cells span a plane.
GridMap FitGrid(const std::vector<Cell>& cells, const std::vector<Region>& regions)
{
    GridMap grid;
    const int n = static_cast<int>(cells.size());
    if (n < 3)
        return grid;
    // Picture coordinates about their mean, scaled, so that the equations are balanced.
    double mx = 0, my = 0;
    for (const Cell& c : cells) {
        mx += regions[c.Region].X;
        my += regions[c.Region].Y;
    }
    mx /= n;
    my /= n;
    double spread = 0;
    for (const Cell& c : cells)
        spread += std::hypot(regions[c.Region].X - mx, regions[c.Region].Y - my);
    spread = std::max(1e-6, spread / n);
    const int unknowns = n >= 6 ? 8 : 6;
    KivMatrix a(unknowns, unknowns);
    KivVector b(unknowns);
    for (int i = 0; i < unknowns; ++i) {
        b.Set(i, 0);
        for (int j = 0; j < unknowns; ++j)
            a.Set(i, j, 0);
    }
    for (const Cell& c : cells) {
        const double u = c.U, v = c.V;
        const double x = (regions[c.Region].X - mx) / spread, y = (regions[c.Region].Y - my) / spread;
        const double rowX[8] = { u, v, 1, 0, 0, 0, -u * x, -v * x };
        const double rowY[8] = { 0, 0, 0, u, v, 1, -u * y, -v * y };
        for (int i = 0; i < unknowns; ++i)
            for (int j = 0; j < unknowns; ++j)
                a.Set(i, j, a.Get(i, j) + rowX[i] * rowX[j] + rowY[i] * rowY[j]);
        for (int i = 0; i < unknowns; ++i)
            b.Set(i, b.Get(i) + rowX[i] * x + rowY[i] * y);
    }
    try {
        KivSolve(a, b);
    } catch (const KivError&) {
        return grid;
    }
    double h[9] = {};
    for (int i = 0; i < unknowns; ++i)
        h[i] = static_cast<double>(b.Get(i));
    h[8] = 1;
    // Back to picture coordinates: x = spread x' + mx.
    for (int j = 0; j < 3; ++j) {
        grid.H[j] = spread * h[j] + mx * h[6 + j];
        grid.H[3 + j] = spread * h[3 + j] + my * h[6 + j];
        grid.H[6 + j] = h[6 + j];
    }
    for (double v : grid.H)
        if (!std::isfinite(v))
            return grid;
    grid.Valid = true;
    return grid;
}

// The area of the grid's cell around (u, v) on the search plane.
double CellArea(const GridMap& grid, double u, double v)
{
    double x0, y0, x1, y1, x2, y2;
    grid.Map(u - 0.5, v - 0.5, x0, y0);
    grid.Map(u + 0.5, v - 0.5, x1, y1);
    grid.Map(u - 0.5, v + 0.5, x2, y2);
    return std::fabs((x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0));
}

// The regions on a grid: each grid position's region within OnGrid of a pitch, filling its
// cell as the grid's own patches do (fill: patch area over cell area), so that patches seen
// at an angle, smaller on the far side, still count.
std::vector<Cell> Collect(
    const GridMap& grid, const std::vector<Region>& regions, const std::vector<int>& nearby, double fill, int reach)
{
    std::vector<Cell> cells;
    for (const int i : nearby) {
        const Region& r = regions[i];
        double u, v;
        grid.Unmap(r.X, r.Y, u, v);
        if (!std::isfinite(u) || !std::isfinite(v) || std::fabs(u) > reach || std::fabs(v) > reach)
            continue;
        const double ru = std::round(u), rv = std::round(v);
        if (std::fabs(u - ru) > OnGrid || std::fabs(v - rv) > OnGrid)
            continue;
        const double area = fill * CellArea(grid, ru, rv);
        if (r.Area < area / 2.2 || r.Area > area * 2.2)
            continue;
        bool taken = false;
        for (const Cell& c : cells)
            taken = taken || (c.U == ru && c.V == rv);
        if (!taken)
            cells.push_back({ static_cast<int>(ru), static_cast<int>(rv), i });
    }
    return cells;
}

struct Grid {
    GridMap Map;
    std::vector<Cell> Cells;
};

// Grids seeded by each region and two of its nearest like regions, grown and refitted; the
// most populated few, each region in one only.
std::vector<Grid> FindGrids(const std::vector<Region>& regions, int reach)
{
    const int n = static_cast<int>(regions.size());
    std::vector<Grid> found;
    constexpr int Neighbours = 6;
    std::vector<int> nearby;
    for (int a = 0; a < n; ++a) {
        const Region& ra = regions[a];
        const double side = std::sqrt(ra.Area);
        std::vector<std::pair<double, int>> near;
        for (int b = 0; b < n; ++b) {
            if (b == a || regions[b].Area < ra.Area / 2 || regions[b].Area > ra.Area * 2)
                continue;
            const double d = std::hypot(regions[b].X - ra.X, regions[b].Y - ra.Y);
            if (d < 4 * side)
                near.push_back({ d, b });
        }
        if (near.size() < 2)
            continue;
        std::partial_sort(near.begin(), near.begin() + std::min<long>(Neighbours, static_cast<long>(near.size())), near.end());
        near.resize(std::min<std::size_t>(Neighbours, near.size()));
        const int b = near[0].second; // the nearest is one step of the grid
        for (std::size_t k = 1; k < near.size(); ++k) {
            const int c = near[k].second;
            double e1x = regions[b].X - ra.X, e1y = regions[b].Y - ra.Y;
            double e2x = regions[c].X - ra.X, e2y = regions[c].Y - ra.Y;
            // The shortest two steps spanning the same grid (Gauss's reduction): a diagonal
            // neighbour would make a skewed grid the chart does not fit in.
            for (int round = 0; round < 8; ++round) {
                if (e2x * e2x + e2y * e2y < e1x * e1x + e1y * e1y) {
                    std::swap(e1x, e2x);
                    std::swap(e1y, e2y);
                }
                const double m = std::round((e1x * e2x + e1y * e2y) / (e1x * e1x + e1y * e1y));
                if (m == 0)
                    break;
                e2x -= m * e1x;
                e2y -= m * e1y;
            }
            const double cross = e1x * e2y - e1y * e2x;
            const double l1 = std::hypot(e1x, e1y), l2 = std::hypot(e2x, e2y);
            // The other step: not along the first, of a like length, the patch filling a
            // good part of the cell the two span.
            if (std::fabs(cross) < 0.5 * l1 * l2 || l2 > 2 * l1 || ra.Area > 0.95 * std::fabs(cross)
                || ra.Area < 0.12 * std::fabs(cross))
                continue;
            // Only regions within the grid's reach can lie on it.
            const double radius = (reach + 1) * 1.5 * l2;
            nearby.clear();
            for (int i = 0; i < n; ++i)
                if (std::fabs(regions[i].X - ra.X) < radius && std::fabs(regions[i].Y - ra.Y) < radius)
                    nearby.push_back(i);
            Grid grid;
            const double h[9] = { e1x, e2x, ra.X, e1y, e2y, ra.Y, 0, 0, 1 };
            std::copy(h, h + 9, grid.Map.H);
            grid.Map.Valid = true;
            grid.Cells = Collect(grid.Map, regions, nearby, ra.Area / std::fabs(cross), reach);
            for (int pass = 0; pass < 3 && grid.Cells.size() >= 4; ++pass) {
                const GridMap refined = FitGrid(grid.Cells, regions);
                if (!refined.Valid)
                    break;
                std::vector<double> fills;
                for (const Cell& cell : grid.Cells)
                    fills.push_back(regions[cell.Region].Area / CellArea(refined, cell.U, cell.V));
                std::nth_element(fills.begin(), fills.begin() + static_cast<long>(fills.size() / 2), fills.end());
                std::vector<Cell> cells = Collect(refined, regions, nearby, fills[fills.size() / 2], reach);
                if (cells.size() < grid.Cells.size())
                    break;
                grid.Map = refined;
                grid.Cells = std::move(cells);
            }
            if (grid.Cells.size() < 6)
                continue;
            // One grid per set of regions: a grid seeded elsewhere on the same chart is the same.
            bool known = false;
            for (Grid& other : found) {
                int shared = 0;
                for (const Cell& x : grid.Cells)
                    for (const Cell& y : other.Cells)
                        shared += x.Region == y.Region;
                if (shared * 2 > static_cast<int>(std::min(grid.Cells.size(), other.Cells.size()))) {
                    known = true;
                    if (grid.Cells.size() > other.Cells.size())
                        other = grid;
                    break;
                }
            }
            if (!known)
                found.push_back(std::move(grid));
        }
    }
    std::sort(found.begin(), found.end(), [](const Grid& x, const Grid& y) { return x.Cells.size() > y.Cells.size(); });
    if (static_cast<int>(found.size()) > GridsTried)
        found.resize(GridsTried);
    return found;
}

} // namespace

KivChartFound KivFindChart(const KivPicture& picture, const KivChartReference& reference)
{
    KivChartFound result;
    if (picture.Empty() || reference.Rows < 2 || reference.Columns < 2) {
        result.Problem = "No chart was found in the picture.";
        return result;
    }
    const int factor = std::max(1, (std::max(picture.Width(), picture.Height()) + SearchSide - 1) / SearchSide);
    const Plane plane = Reduce(picture, factor);
    const std::vector<Region> regions = FindRegions(plane);
    const int longer = std::max(reference.Rows, reference.Columns), shorter = std::min(reference.Rows, reference.Columns);
    const std::vector<Grid> grids = FindGrids(regions, 2 * longer);
    // Search-plane grid positions to picture pixels.
    auto toPicture = [&](const GridMap& map, double u, double v) {
        double x, y;
        map.Map(u, v, x, y);
        return KivPointD { x * factor + (factor - 1) / 2.0, y * factor + (factor - 1) / 2.0 };
    };
    for (const Grid& grid : grids) {
        int u0 = grid.Cells[0].U, u1 = u0, v0 = grid.Cells[0].V, v1 = v0;
        for (const Cell& c : grid.Cells) {
            u0 = std::min(u0, c.U);
            u1 = std::max(u1, c.U);
            v0 = std::min(v0, c.V);
            v1 = std::max(v1, c.V);
        }
        // The chart lies either way along the grid; its window covers the cells found, or as
        // many as it can where the grid found more.
        for (const bool along : { true, false }) {
            const int spanU = along ? longer : shorter, spanV = along ? shorter : longer;
            const int fromU = std::min(u0, u1 - spanU + 1), toU = std::max(u0, u1 - spanU + 1);
            const int fromV = std::min(v0, v1 - spanV + 1), toV = std::max(v0, v1 - spanV + 1);
            int most = 0;
            for (int pass = 0; pass < 2; ++pass)
                for (int su = fromU; su <= toU; ++su)
                    for (int sv = fromV; sv <= toV; ++sv) {
                        int inside = 0;
                        for (const Cell& c : grid.Cells)
                            inside += c.U >= su && c.U < su + spanU && c.V >= sv && c.V < sv + spanV;
                        if (pass == 0) {
                            most = std::max(most, inside);
                            continue;
                        }
                        if (inside < most)
                            continue;
                        const KivPointD corners[4] = { toPicture(grid.Map, su, sv), toPicture(grid.Map, su + spanU - 1, sv),
                            toPicture(grid.Map, su + spanU - 1, sv + spanV - 1), toPicture(grid.Map, su, sv + spanV - 1) };
                        // The grid's first step is the chart's row or its column.
                        KivPointD ordered[4];
                        for (int i = 0; i < 4; ++i)
                            ordered[i] = corners[reference.Columns >= reference.Rows ? i : (i + 1) % 4];
                        if (!along)
                            for (int i = 0; i < 4; ++i)
                                ordered[i] = corners[reference.Columns >= reference.Rows ? (i + 1) % 4 : i];
                        const KivChartOrientation orientation
                            = KivOrientChart(picture, ordered, reference, KivChartSizeDefault);
                        if (!orientation.Problem.empty() || !(orientation.Misfit < MaxMisfit))
                            continue;
                        if (!result.Found || orientation.Misfit < result.Misfit) {
                            result.Found = true;
                            result.Misfit = orientation.Misfit;
                            result.Patches = inside;
                            std::copy(orientation.Corners, orientation.Corners + 4, result.Corners);
                        }
                    }
        }
    }
    if (!result.Found)
        result.Problem = grids.empty() ? "No chart was found in the picture: no grid of uniform patches."
                                       : "No chart was found in the picture: no grid of patches has the chart's colors.";
    return result;
}
