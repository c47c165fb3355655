// A library whose only content of interest is its "ErrvaneDATA" resource: the data block
// in its resource form, which the module registry must recognise as a block.
extern "C" __declspec(dllexport) int ErrvaneResourceBlockModule() { return 1; }
