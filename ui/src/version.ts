// The launcher's version, given by the build from the project's version (CMakeLists.txt).
declare const __LAUNCHER_VERSION__: string;

export const LAUNCHER_VERSION: string = __LAUNCHER_VERSION__;
