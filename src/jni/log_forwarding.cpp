// SPDX-License-Identifier: MIT
#include "jni/log_forwarding.h"

#include <cstring>

#include "qlhid.h"

namespace qlhid::jni {

namespace {

JavaVM *g_vm = nullptr;
jclass g_manager = nullptr;  // a global reference
jmethodID g_log_line = nullptr;

// The calling thread's environment, attached (as a daemon, and detached again
// afterwards) when it is a thread of the library's own.
class ThreadEnv {
  public:
    ThreadEnv() {
        const jint got = g_vm->GetEnv(reinterpret_cast<void **>(&env_), JNI_VERSION_1_4);
        if (got == JNI_EDETACHED) {
            if (g_vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env_), nullptr) ==
                JNI_OK) {
                attached_ = true;
            } else {
                env_ = nullptr;
            }
        } else if (got != JNI_OK) {
            env_ = nullptr;
        }
    }
    ~ThreadEnv() {
        if (attached_) {
            g_vm->DetachCurrentThread();
        }
    }
    ThreadEnv(const ThreadEnv &) = delete;
    ThreadEnv &operator=(const ThreadEnv &) = delete;
    JNIEnv *get() const { return env_; }

  private:
    JNIEnv *env_ = nullptr;
    bool attached_ = false;
};

// The library's log handler. A Java exception pending on the thread is put
// aside for the call and thrown again after it; one the logger throws is
// dropped with the line.
void forward(void *, int32_t channel, const char *line) {
    const ThreadEnv thread;
    JNIEnv *env = thread.get();
    if (env == nullptr || env->PushLocalFrame(4) != 0) {
        return;
    }
    jthrowable pending = env->ExceptionOccurred();
    if (pending != nullptr) {
        env->ExceptionClear();
    }
    const jsize length = static_cast<jsize>(std::strlen(line));
    jbyteArray bytes = env->NewByteArray(length);
    if (bytes != nullptr) {
        env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte *>(line));
        env->CallStaticVoidMethod(g_manager, g_log_line, static_cast<jint>(channel), bytes);
    }
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
    }
    if (pending != nullptr) {
        env->Throw(pending);
    }
    env->PopLocalFrame(nullptr);
}

}  // namespace

bool install_log_forwarding(JavaVM *vm) {
    JNIEnv *env = nullptr;
    if (vm == nullptr || vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_4) != JNI_OK) {
        return false;
    }
    jclass manager = env->FindClass("com/velmora/qlhidservice/QLHIDManager");
    if (manager == nullptr) {
        env->ExceptionClear();
        return false;
    }
    g_log_line = env->GetStaticMethodID(manager, "logLine", "(I[B)V");
    if (g_log_line == nullptr) {
        env->ExceptionClear();
        env->DeleteLocalRef(manager);
        return false;
    }
    g_manager = static_cast<jclass>(env->NewGlobalRef(manager));
    env->DeleteLocalRef(manager);
    g_vm = vm;
    QLHID_SetUsbLogLevel(0);
    QLHID_SetLogHandler(forward, nullptr);
    return true;
}

}  // namespace qlhid::jni
