/*
 * Holds a look-at camera steered by yaw and pitch in degrees, and places it for each display mode.
 * The angles are the source of truth: front, right and up are derived from them by UpdateVectors,
 * which has to run after any change of angle before GetViewMatrix is right.
 */
#include "VideoRender/CCamera.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace klplay {

CCamera::CCamera()
    : position(0, 0, 0), front(0, 0, -1), up(0, 1, 0), right(1, 0, 0), worldUp(0, 1, 0), yaw(-90), pitch(0),
      speedFactor(1.0f), sensitivity(0.25f), fovy(45), mode(26), distanceFactor(0.1f), lensAngle(180), flag(0)
{
    UpdateVectors();
}

void CCamera::UpdateVectors()
{
    // Yaw -90 with pitch 0 gives front (0, 0, -1), the starting view. At pitch 90 front would be
    // parallel to worldUp and the cross product zero, hence the 89 degree limit in Look.
    const float y = glm::radians(yaw), p = glm::radians(pitch);
    front = glm::normalize(glm::vec3(std::cos(y) * std::cos(p), std::sin(p), std::sin(y) * std::cos(p)));
    right = glm::normalize(glm::cross(front, worldUp));
    up = glm::normalize(glm::cross(right, front));
}

glm::mat4 CCamera::GetViewMatrix() const
{
    return glm::lookAt(position, position + front, up);
}

void CCamera::Look(float dx, float dy, bool constrain)
{
    yaw += dx * sensitivity;
    pitch += dy * sensitivity;
    if (constrain) {
        pitch = std::clamp(pitch, -89.0f, 89.0f);
    }
    UpdateVectors();
}

void CCamera::SetEye(int axis, float d)
{
    switch (axis) {
    case 0:
        position.z = d * speedFactor;
        break;
    case 1:
        position.x = d * speedFactor;
        break;
    case 2:
        position.y = d * speedFactor;
        break;
    default:
        break;
    }
}

// Returns the stored position, with the speed factor already applied by SetEye. Here any axis
// other than 0 and 1 reads y, while SetEye ignores unknown ones.
float CCamera::GetEye(int axis) const
{
    return axis == 0 ? position.z : axis == 1 ? position.x : position.y;
}

// Changes the angles but not the vectors; SetMode calls UpdateVectors afterwards.
void CCamera::ResetOrientation()
{
    speedFactor = 1.0f;
    sensitivity = 0.25f;
    fovy = 45;
    yaw = -90;
    pitch = 0;
}

void CCamera::SetMode(int newMode, int newFlag, float newDistance, float newLens, int mountType)
{
    mode = newMode;
    flag = newFlag;
    distanceFactor = newDistance;
    lensAngle = newLens;
    const bool wide = newLens == 220;
    const int kind = mountType == 2 || mountType == 3 ? mountType : 0;
    bool reset = true;
    if (newMode >= 26 && newMode <= 28) {
        if (newFlag == 0) {
            struct Preset {
                float y, k, k220, zMin, zMin220;
            };
            // [kind 0/2/3][mode 26..28]
            static const Preset presets[3][3] = {
                {{-0.3125f, 0.8f, 0.64f, 2.15f, 2.15f}, {-0.465f, 0.65f, 0.535f, 3.0f, 3.0f},
                 {0, 0.4f, 0.18f, 7.2f, 8.9f}},
                {{0, 0.8f, 0.64f, 2.65f, 2.65f}, {-0.0625f, 0.65f, 0.535f, 2.92f, 2.92f}, {0, 0.4f, 0.18f, 7.2f, 8.9f}},
                {{0.375f, 0.8f, 0.64f, 2.15f, 2.15f}, {0.597f, 0.65f, 0.535f, 2.62f, 2.62f},
                 {0, 0.4f, 0.18f, 7.2f, 8.9f}},
            };
            // Kinds 0, 2 and 3 map to rows 0, 1 and 2.
            const Preset& p = presets[kind == 0 ? 0 : kind - 1][newMode - 26];
            const float k = wide ? p.k220 : p.k, zMin = wide ? p.zMin220 : p.zMin;
            // The distance is scaled but held to a minimum. In mode 26, kind 0, lens 180, a
            // distance of 2 gives 2 / 0.8 = 2.5, while 1 gives 1.25 and is raised to 2.15.
            position = glm::vec3(0, p.y, std::max(newDistance / k, zMin));
        } else {
            static const glm::vec3 fixed[3][3] = {
                {{0, -0.562f, 0.587f}, {0, -0.34f, 0.875f}, {0, 0, 2.83f}},
                {{0, 0, 1.02f}, {0, -0.34f, 0.875f}, {0, 0, 3.387f}},
                {{0, 0.375f, 0.962f}, {0, 0.6f, 1.04f}, {0, 1.25f, 4.01f}},
            };
            position = fixed[kind == 0 ? 0 : kind - 1][newMode - 26];
        }
    } else if (newMode == 29 || newMode == 30) {
        if (newFlag == 0) {
            position = glm::vec3(0, 0, newMode == 29 ? 2.79685f : 3.593725f);
            // Mode 30 with kind 2 or 3 keeps the current angles and zoom.
            reset = !(newMode == 30 && kind != 0);
        } else {
            position = glm::vec3(0, 0, 0.984f);
        }
    } else {
        // The mode, flag, distance and lens are already stored by now; just the position and
        // orientation are left alone.
        return; // 31 and others: the camera stays
    }
    if (reset) {
        ResetOrientation();
    }
    UpdateVectors();
}

} // namespace klplay
