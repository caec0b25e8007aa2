# JUCE from the system (Debian's juce-modules-source). Its package accepts only its exact
# version when one is asked for, so ask for none and check the major version ourselves.
find_package(JUCE CONFIG REQUIRED)
if(JUCE_VERSION VERSION_LESS 7.0.5)
    message(FATAL_ERROR "JUCE 7.0.5 or later is needed, found ${JUCE_VERSION}")
endif()
message(STATUS "JUCE ${JUCE_VERSION}")
