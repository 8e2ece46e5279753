// The camera of the 3D fisheye views: position, orientation from yaw and pitch, field of
// view, and the eye presets of each view mode and mounting kind.
#pragma once

#include <glm/glm.hpp>

namespace klplay {

class CCamera {
public:
    CCamera();

    void UpdateVectors();
    glm::mat4 GetViewMatrix() const;
    // yaw += dx x sensitivity, pitch += dy x sensitivity; constrain clamps pitch to -89..89.
    void Look(float dx, float dy, bool constrain);
    // Axis 0 sets z, 1 x, 2 y, to d x speed factor; any other axis changes nothing.
    void SetEye(int axis, float d);
    // z for axis 0, x for axis 1, y for any other.
    float GetEye(int axis) const;
    void ResetOrientation();
    // Places the eye for the view mode (26..30; 31 leaves the camera alone).
    void SetMode(int mode, int flag, float distanceFactor, float lensAngle, int mountType);

    glm::vec3 position;
    glm::vec3 front;
    glm::vec3 up;
    glm::vec3 right;
    glm::vec3 worldUp;
    float yaw;
    float pitch;
    float speedFactor;
    float sensitivity;
    float fovy;
    int mode;
    float distanceFactor;
    float lensAngle;
    int flag;
};

} // namespace klplay
