// The listening statistics page: what was played in the chosen period, from `listening_stats`.
import { useCallback, useEffect, useRef, useState } from "react";
import { BarChart3, Play } from "lucide-react";
import { api } from "../api";
import { useStoredState } from "../library/data";
import { usePlayerStore } from "../player/playerStore";
import { errorText, showError, useUiStore } from "../stores/uiStore";
import { NotLoaded } from "../library/NotLoaded";
import { Button, EmptyState, PageHeader } from "../ui";
import { formatMinutes, joinClasses } from "../ui/format";
import type { ListeningStats } from "../types";
import { formatBucketLabel, periodOf, statsPeriods, type StatsPeriod } from "./chart";
import { HeatMap } from "./HeatMap";
import { PlaysChart } from "./PlaysChart";
import { StatsCard, StatTile, TableToggle } from "./pieces";
import { SongPlaysList, TopList } from "./TopLists";

export const PERIOD_KEY = "zuna.statsPeriod";

/** The empty state's title for a period. */
export function nothingPlayedTitle(period: StatsPeriod): string {
  if (period === "all") return "Nothing played in the library yet";
  const label = statsPeriods.find((p) => p.value === period)?.label ?? "";
  return `Nothing played in the ${label.replace(/^Last /, "last ").toLowerCase()}`;
}

interface LoadedStats {
  data: ListeningStats | null;
  loading: boolean;
  /** Why the latest load failed while nothing was shown yet; null otherwise. */
  failure: string | null;
  reload: () => void;
}

/**
 * The latest answer for the period; reloaded whenever the period or the library changes, and on
 * `reload`. The shown answer stays while another period loads.
 */
function useListeningStats(period: StatsPeriod): LoadedStats {
  const version = useUiStore((s) => s.libraryVersion);
  const [data, setData] = useState<ListeningStats | null>(null);
  const [loading, setLoading] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [tick, setTick] = useState(0);
  const latest = useRef(0);
  const shown = useRef(data);
  shown.current = data;
  useEffect(() => {
    const mine = ++latest.current;
    setLoading(true);
    setFailure(null);
    api.listeningStats(period).then(
      (answer) => {
        if (mine === latest.current) setData(answer);
      },
      (err) => {
        if (mine !== latest.current) return;
        if (shown.current === null) setFailure(errorText(err));
        showError(err);
      },
    ).finally(() => {
      if (mine === latest.current) setLoading(false);
    });
  }, [period, version, tick]);
  useEffect(() => () => void ++latest.current, []);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  return { data, loading, failure, reload };
}

function PeriodControl({ period, onChange }: { period: StatsPeriod; onChange: (p: StatsPeriod) => void }) {
  return (
    <div role="radiogroup" aria-label="Period" className="inline-flex rounded-full border border-line bg-panel p-1">
      {statsPeriods.map((p) => (
        <button
          key={p.value}
          type="button"
          role="radio"
          aria-checked={period === p.value}
          onClick={() => onChange(p.value)}
          className={joinClasses(
            "h-8 px-4 rounded-full text-sm font-medium",
            period === p.value ? "bg-amber text-ink" : "text-muted hover:text-cream",
          )}
        >
          {p.label}
        </button>
      ))}
    </div>
  );
}

function Timeline({ stats }: { stats: ListeningStats }) {
  const perDay = stats.bucket === "day";
  return (
    <StatsCard title={perDay ? "Plays per day" : "Plays per month"}>
      <PlaysChart buckets={stats.timeline} bucket={stats.bucket} />
      <TableToggle>
        <table className="w-full text-sm tabular-nums">
          <thead className="text-dim text-xs">
            <tr>
              <th className="text-left font-normal">{perDay ? "Day" : "Month"}</th>
              <th className="text-right font-normal">Plays</th>
              <th className="text-right font-normal">Time</th>
            </tr>
          </thead>
          <tbody>
            {stats.timeline.map((b) => (
              <tr key={b.label}>
                <td>{formatBucketLabel(b.label, true)}</td>
                <td className="text-right">{b.plays.toLocaleString()}</td>
                <td className="text-right">{b.seconds ? formatMinutes(b.seconds) : "–"}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </TableToggle>
    </StatsCard>
  );
}

function Played({ stats }: { stats: ListeningStats }) {
  return (
    <>
      <div className="grid grid-cols-2 md:grid-cols-5 gap-4">
        <StatTile label="Listening time" value={formatMinutes(stats.seconds ?? 0)} wide />
        <StatTile label="Plays" value={stats.plays.toLocaleString()} />
        <StatTile label="Different songs" value={stats.songs.toLocaleString()} />
        <StatTile label="Days you listened" value={stats.activeDays.toLocaleString()} />
      </div>
      <Timeline stats={stats} />
      <div className="grid gap-6 2xl:grid-cols-[1.2fr_1fr]">
        <StatsCard title="When you listen" subtitle="Plays by day of the week and hour">
          <HeatMap grid={stats.heatmap} />
        </StatsCard>
        <StatsCard title="Top songs">
          <SongPlaysList songs={stats.topSongs.map((t) => t.song)} plays={stats.topSongs.map((t) => t.plays)} />
        </StatsCard>
      </div>
      <div className="grid gap-6 lg:grid-cols-3">
        <StatsCard title="Top artists">
          <TopList items={stats.topArtists} route="artist" empty="No artists yet." />
        </StatsCard>
        <StatsCard title="Top music directors">
          <TopList items={stats.topComposers} route="composer" empty="No music directors tagged yet." />
        </StatsCard>
        <StatsCard title="Top albums">
          <TopList items={stats.topAlbums} route="album" empty="No albums yet." />
        </StatsCard>
      </div>
    </>
  );
}

export function StatsView() {
  const [stored, store] = useStoredState(PERIOD_KEY, "month");
  const period = periodOf(stored);
  const stats = useListeningStats(period);
  const { data, loading } = stats;

  return (
    <div>
      <PageHeader
        eyebrow="Your listening"
        title="Listening Stats"
        meta="Counted when you've heard half a song (or 30 seconds). Radio isn't counted."
      />
      <div className="px-8 pb-12 flex flex-col gap-6">
        <div>
          <PeriodControl period={period} onChange={store} />
        </div>
        {!data && <NotLoaded {...stats} />}
        {data && (
          <div className={joinClasses("flex flex-col gap-6 transition-opacity", loading && "opacity-60")} aria-busy={loading}>
            {data.plays === 0 ? (
              <EmptyState icon={<BarChart3 size={48} />} title={nothingPlayedTitle(periodOf(data.period))}>
                Your stats fill in as you listen.
              </EmptyState>
            ) : (
              <Played stats={data} />
            )}
            {data.forgotten.length > 0 && (
              <StatsCard
                title="Forgotten favourites"
                subtitle="Favourites and 4★+ songs you haven't played in over a year"
                action={
                  <Button
                    variant="primary"
                    onClick={() => void usePlayerStore.getState().playSongs(data.forgotten, 0, { shuffle: true })}
                  >
                    <Play size={16} /> Play them all
                  </Button>
                }
              >
                <SongPlaysList songs={data.forgotten} className="grid lg:grid-cols-2 gap-x-6" />
              </StatsCard>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
