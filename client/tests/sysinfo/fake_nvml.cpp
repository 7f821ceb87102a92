// A stand-in for the graphics driver's management library with fixed
// readings, built for the vitals tests: 64 °C, 187.5 W, 1725 MHz, 42 %.
#include <windows.h>

extern "C" {

__declspec(dllexport) int nvmlInit_v2() { return 0; }

__declspec(dllexport) int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** device) {
    static int gpu0;
    if (index != 0 || !device) return 2;
    *device = &gpu0;
    return 0;
}

__declspec(dllexport) int nvmlDeviceGetTemperature(void*, int sensor, unsigned int* value) {
    if (sensor != 0) return 2;
    *value = 64;
    return 0;
}

__declspec(dllexport) int nvmlDeviceGetPowerUsage(void*, unsigned int* milliwatts) {
    *milliwatts = 187500;
    return 0;
}

__declspec(dllexport) int nvmlDeviceGetClockInfo(void*, int clock, unsigned int* mhz) {
    if (clock != 0) return 2;
    *mhz = 1725;
    return 0;
}

__declspec(dllexport) int nvmlDeviceGetUtilizationRates(void*, unsigned int* rates) {
    rates[0] = 42;
    rates[1] = 7;
    return 0;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
