// Widget sources land here.
namespace kestrin { void ui_placeholder() {} }
