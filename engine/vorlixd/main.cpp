#include "engine/vorlixd/VorlixDaemon.h"

int main(int argc, char** argv) { return VorlixDaemon::run(argc, argv); }
