/* A fake capture device for tests, loaded by alsa-lib as an external PCM plugin:
 *
 *   pcm_type.zuvotest { lib "/path/to/libasound_module_pcm_zuvotest.so" }
 *   pcm.fake { type zuvotest format "U8" rate 44100 channels 2 frequency 1000
 *              start_error 5 disconnect_after_ms 300 }
 *
 * It is clocked like hardware (a timerfd ticks once per period) and delivers a sine tone of
 * amplitude 0.5 in its one format. start_error makes snd_pcm_start fail with that errno;
 * disconnect_after_ms makes it vanish that long after the start (reads then fail with ENODEV);
 * freeze_after_ms makes it fall silent that long after the start without reporting anything (its
 * position stops and its clock no longer ticks: a client stuck inside its sound server's library).
 * start_gate "/path/fifo" makes snd_pcm_start wait until the test opens that FIFO for writing
 * (a device that is slow to start); close_gate "/path/fifo" does the same for snd_pcm_close of a
 * PCM that was started (a device whose teardown hangs). outage_file "/path" makes the device gone
 * while that path exists: it cannot be opened, and a running stream vanishes as with
 * disconnect_after_ms; once the path is removed the device works again (a device unplugged and
 * plugged back, or a sound server that went away and came back).
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  int timer_fd;
  snd_pcm_format_t format;
  unsigned rate;
  unsigned channels;
  double frequency;
  int start_error;
  long disconnect_after_ms;
  long freeze_after_ms;
  int frozen;
  char* start_gate;
  char* close_gate;
  char* outage_file;
  int ever_started;
  struct timespec started;
  int running;
  int gone;
  uint64_t produced; /* frames handed to the application */
} fake_t;

static double elapsed_s(const fake_t* f) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - f->started.tv_sec) + (now.tv_nsec - f->started.tv_nsec) / 1e9;
}

static void arm(fake_t* f, int on) {
  struct itimerspec spec;
  memset(&spec, 0, sizeof spec);
  if (on) {
    long ns = (long)(1e9 * (double)f->io.period_size / f->rate);
    spec.it_interval.tv_sec = ns / 1000000000L;
    spec.it_interval.tv_nsec = ns % 1000000000L;
    spec.it_value = spec.it_interval;
  }
  timerfd_settime(f->timer_fd, 0, &spec, NULL);
}

static int fake_start(snd_pcm_ioplug_t* io) {
  fake_t* f = io->private_data;
  if (f->start_gate) {
    int fd = open(f->start_gate, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }
  if (f->start_error) return -f->start_error;
  clock_gettime(CLOCK_MONOTONIC, &f->started);
  f->produced = 0;
  f->frozen = 0;
  f->running = 1;
  f->ever_started = 1;
  arm(f, 1);
  return 0;
}

static int fake_stop(snd_pcm_ioplug_t* io) {
  fake_t* f = io->private_data;
  f->running = 0;
  if (!f->gone) arm(f, 0);
  return 0;
}

static int fake_prepare(snd_pcm_ioplug_t* io) {
  fake_t* f = io->private_data;
  f->produced = 0;
  return 0;
}

static snd_pcm_sframes_t fake_pointer(snd_pcm_ioplug_t* io) {
  fake_t* f = io->private_data;
  if (!f->running) return 0;
  double t = elapsed_s(f);
  if ((f->disconnect_after_ms > 0 && t * 1000.0 >= (double)f->disconnect_after_ms) ||
      (f->outage_file && access(f->outage_file, F_OK) == 0)) {
    f->gone = 1;
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_DISCONNECTED);
    return -ENODEV;
  }
  if (f->freeze_after_ms > 0 && t * 1000.0 >= (double)f->freeze_after_ms) {
    if (!f->frozen) arm(f, 0);
    f->frozen = 1;
    t = (double)f->freeze_after_ms / 1000.0;
  }
  uint64_t frames = (uint64_t)(t * f->rate);
  return (snd_pcm_sframes_t)(frames % io->buffer_size);
}

static void put(fake_t* f, char* at, double v) {
  switch (f->format) {
    case SND_PCM_FORMAT_S8: *(int8_t*)at = (int8_t)lrint(v * 127.0); break;
    case SND_PCM_FORMAT_U8: *(uint8_t*)at = (uint8_t)(128 + lrint(v * 127.0)); break;
    case SND_PCM_FORMAT_S16: *(int16_t*)at = (int16_t)lrint(v * 32767.0); break;
    case SND_PCM_FORMAT_S32: *(int32_t*)at = (int32_t)lrint(v * 2147483647.0); break;
    case SND_PCM_FORMAT_FLOAT: *(float*)at = (float)v; break;
    default: break;
  }
}

static snd_pcm_sframes_t fake_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                       snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  fake_t* f = io->private_data;
  if (f->gone) return -ENODEV;
  for (snd_pcm_uframes_t i = 0; i < size; ++i) {
    double v = f->frequency > 0
                   ? 0.5 * sin(2.0 * M_PI * f->frequency * (double)(f->produced + i) / f->rate)
                   : 0.0;
    for (unsigned c = 0; c < f->channels; ++c) {
      const snd_pcm_channel_area_t* a = &areas[c];
      char* at = (char*)a->addr + (a->first + (offset + i) * a->step) / 8;
      put(f, at, v);
    }
  }
  f->produced += size;
  return (snd_pcm_sframes_t)size;
}

static int fake_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                             unsigned short* revents) {
  fake_t* f = io->private_data;
  uint64_t ticks;
  (void)nfds;
  while (read(f->timer_fd, &ticks, sizeof ticks) > 0) {
  }
  *revents = (pfd[0].revents & POLLIN) ? POLLIN : 0;
  if (f->gone) *revents |= POLLERR;
  return 0;
}

static int fake_close(snd_pcm_ioplug_t* io) {
  fake_t* f = io->private_data;
  if (f->close_gate && f->ever_started) {
    int fd = open(f->close_gate, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }
  close(f->timer_fd);
  free(f->start_gate);
  free(f->close_gate);
  free(f->outage_file);
  free(f);
  return 0;
}

static const snd_pcm_ioplug_callback_t fake_callbacks = {
    .start = fake_start,
    .stop = fake_stop,
    .pointer = fake_pointer,
    .transfer = fake_transfer,
    .close = fake_close,
    .prepare = fake_prepare,
    .poll_revents = fake_poll_revents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(zuvotest) {
  snd_config_iterator_t i, next;
  fake_t* f = calloc(1, sizeof *f);
  int err;
  (void)root;
  if (!f) return -ENOMEM;
  f->format = SND_PCM_FORMAT_S16;
  f->rate = 48000;
  f->channels = 1;
  f->frequency = 1000;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    long value;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
    if (!strcmp(id, "format")) {
      const char* text;
      if (snd_config_get_string(n, &text) < 0 ||
          (f->format = snd_pcm_format_value(text)) == SND_PCM_FORMAT_UNKNOWN) {
        free(f);
        return -EINVAL;
      }
      continue;
    }
    if (!strcmp(id, "start_gate") || !strcmp(id, "close_gate") || !strcmp(id, "outage_file")) {
      const char* text;
      char** gate = !strcmp(id, "start_gate")   ? &f->start_gate
                    : !strcmp(id, "close_gate") ? &f->close_gate
                                                : &f->outage_file;
      if (snd_config_get_string(n, &text) < 0) {
        free(f->start_gate);
        free(f->close_gate);
        free(f->outage_file);
        free(f);
        return -EINVAL;
      }
      free(*gate);
      *gate = strdup(text);
      continue;
    }
    if (snd_config_get_integer(n, &value) < 0) {
      SNDERR("zuvotest: %s needs an integer", id);
      free(f);
      return -EINVAL;
    }
    if (!strcmp(id, "rate")) f->rate = (unsigned)value;
    else if (!strcmp(id, "channels")) f->channels = (unsigned)value;
    else if (!strcmp(id, "frequency")) f->frequency = (double)value;
    else if (!strcmp(id, "start_error")) f->start_error = (int)value;
    else if (!strcmp(id, "disconnect_after_ms")) f->disconnect_after_ms = value;
    else if (!strcmp(id, "freeze_after_ms")) f->freeze_after_ms = value;
    else {
      SNDERR("zuvotest: unknown field %s", id);
      free(f);
      return -EINVAL;
    }
  }
  if (stream != SND_PCM_STREAM_CAPTURE || (f->outage_file && access(f->outage_file, F_OK) == 0)) {
    err = stream != SND_PCM_STREAM_CAPTURE ? -EINVAL : -ENODEV;
    free(f->start_gate);
    free(f->close_gate);
    free(f->outage_file);
    free(f);
    return err;
  }
  f->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (f->timer_fd < 0) {
    free(f);
    return -errno;
  }
  f->io.version = SND_PCM_IOPLUG_VERSION;
  f->io.name = "zuvo test capture";
  f->io.callback = &fake_callbacks;
  f->io.private_data = f;
  f->io.poll_fd = f->timer_fd;
  f->io.poll_events = POLLIN;
  f->io.mmap_rw = 0;
  if ((err = snd_pcm_ioplug_create(&f->io, name, stream, mode)) < 0) {
    close(f->timer_fd);
    free(f);
    return err;
  }
  {
    unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    unsigned formats[] = {(unsigned)f->format};
    if ((err = snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&f->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_CHANNELS, f->channels, f->channels)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_RATE, f->rate, f->rate)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&f->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
      snd_pcm_ioplug_delete(&f->io);
      return err;
    }
  }
  *pcmp = f->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(zuvotest);
