#pragma once
#include <functional>

class KivPicture;

// A gradient plane of a color space: ranges as KivColor::SpaceRanges gives them (min, max of
// channels 0, 1, 2); the channel Axis (0..2) is held at Fixed.
struct KivPlaneRequest {
    long double Ranges[6] = { 0, 255, 0, 255, 0, 255 };
    long double Fixed = 0;
    int Axis = 0;
    int Space = 0;
};

// Where gradient planes are computed, off the UI thread; the newest request of a plane wins.
// Plane 0 is the source half's, plane 1 the destination half's.
class KivPlaneQueue {
public:
    virtual ~KivPlaneQueue() = default;
    virtual void PostGradientPlane(int plane, const KivPlaneRequest& request) = 0;
    // The handler gets each finished plane in the UI thread.
    virtual void SetOnGradientPlane(int plane, std::function<void(const KivPicture&)> handler) = 0;
    // Whether the plane handed over now answers the newest request of that plane.
    virtual bool GradientPlaneCurrent(int plane) const = 0;
};
