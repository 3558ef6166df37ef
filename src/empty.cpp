// Placeholder so a library with no sources yet still builds.
namespace vesk { [[maybe_unused]] static int placeholder = 0; }
