# Replaces the launcher once it has exited: waits for the launcher and the companion engine to
# end, clears the staging and backup folders of earlier updates, unpacks the archive into a
# staging folder, backs the current executable up, puts the new one in place through a temporary
# name and a rename, and starts it. "OK" goes to update-result.txt only once the new launcher has
# kept running (or ended well) for its first seconds; when something failed, or the new launcher
# cannot run, the old files are put back, the reason is recorded and the old launcher started.
param(
  [Parameter(Mandatory = $true)][string]$Archive,
  [Parameter(Mandatory = $true)][string]$Destination,
  [Parameter(Mandatory = $true)][int]$LauncherId,
  [Parameter(Mandatory = $true)][string]$StateDirectory
)

$ErrorActionPreference = 'Stop'

# The files the update replaces, relative to the install and the staging folder.
$UpdateFiles = @('OmbrevaleLauncher.exe')
$EngineFile = 'OmbrevaleEngine.exe'
# How long the old launcher and the engine may take to end.
$LauncherWaitSeconds = 300
$EngineWaitSeconds = 30
# How long the new launcher must keep running, unless it ends well, before the update counts.
$StartCheckSeconds = 5

$Destination = [System.IO.Path]::GetFullPath($Destination)
$StateDirectory = [System.IO.Path]::GetFullPath($StateDirectory)

$backupDir = Join-Path $StateDirectory ('before-update-' + (Get-Date -Format 'yyyyMMdd-HHmmss'))
$stageDir = Join-Path $StateDirectory ('update-stage-' + (Get-Date -Format 'yyyyMMdd-HHmmss'))
$resultFile = Join-Path $StateDirectory 'update-result.txt'
$replaced = New-Object System.Collections.Generic.List[string]
$launcherStillRunning = $false
$newLauncherRuns = $false
$launcherPath = Join-Path $Destination 'OmbrevaleLauncher.exe'

# An engine runs from the data root's runtime folder (or, in older installs, from the install
# folder's resources folder).
function Test-EngineRunning {
  $runtimeDir = (Join-Path $StateDirectory 'runtime') + [System.IO.Path]::DirectorySeparatorChar
  $bundled = Join-Path (Join-Path $Destination 'resources') $EngineFile
  foreach ($process in @(Get-Process -ErrorAction SilentlyContinue)) {
    $path = $null
    try { $path = $process.Path } catch { $path = $null }
    if (-not $path) { continue }
    if ($path -ieq $bundled) { return $true }
    if ($path.StartsWith($runtimeDir, [System.StringComparison]::OrdinalIgnoreCase) -and
        ([System.IO.Path]::GetFileName($path) -ieq $EngineFile)) { return $true }
  }
  return $false
}

# Copies under a temporary name beside the target, then renames it over the target, so the
# target is never half written.
function Set-FileInPlace([string]$Source, [string]$Target) {
  $temporary = $Target + '.update-tmp'
  Copy-Item -LiteralPath $Source -Destination $temporary -Force
  Move-Item -LiteralPath $temporary -Destination $Target -Force
}

# The staging and backup folders of earlier updates: only folders named as this script names
# them, each a folder itself (a link or junction at such a name is left alone). The .NET delete
# removes links inside without following them.
function Remove-EarlierSets {
  foreach ($dir in @(Get-ChildItem -LiteralPath $StateDirectory -Directory -Force -ErrorAction SilentlyContinue)) {
    if ($dir.Name -cnotmatch '^(update-stage|before-update)-[0-9]{8}-[0-9]{6}$') { continue }
    if ($dir.Attributes -band [System.IO.FileAttributes]::ReparsePoint) { continue }
    try { [System.IO.Directory]::Delete($dir.FullName, $true) } catch { }
  }
}

try {
  $launcher = Get-Process -Id $LauncherId -ErrorAction SilentlyContinue
  if ($launcher) {
    if (-not $launcher.WaitForExit($LauncherWaitSeconds * 1000)) {
      $launcherStillRunning = $true
      throw 'The launcher did not exit. Update cancelled.'
    }
  }

  $deadline = (Get-Date).AddSeconds($EngineWaitSeconds)
  $engineFound = Test-EngineRunning
  while ($engineFound -and (Get-Date) -lt $deadline) {
    Start-Sleep -Milliseconds 300
    $engineFound = Test-EngineRunning
  }
  if ($engineFound) {
    throw 'The game service is still running. Update cancelled.'
  }

  Remove-EarlierSets
  Expand-Archive -LiteralPath $Archive -DestinationPath $stageDir -Force

  foreach ($entry in $UpdateFiles) {
    if (-not (Test-Path -LiteralPath (Join-Path $stageDir $entry) -PathType Leaf)) {
      throw ('Missing update file ' + $entry)
    }
  }

  foreach ($entry in $UpdateFiles) {
    $target = Join-Path $Destination $entry
    $backup = Join-Path $backupDir $entry
    New-Item -ItemType Directory -Force -Path (Split-Path -Parent $backup) | Out-Null
    if (Test-Path -LiteralPath $target) {
      Copy-Item -LiteralPath $target -Destination $backup -Force
    }
    Set-FileInPlace (Join-Path $stageDir $entry) $target
    $replaced.Add($entry)
  }

  # The outcome must be writable before the new launcher starts: once it runs it is kept.
  Set-Content -LiteralPath $resultFile -Value '' -Encoding ASCII
  Remove-Item -LiteralPath $resultFile -Force
  # A program Windows cannot run fails to start here; one that ends with a failure within its
  # first seconds is found by the wait.
  $started = Start-Process -FilePath $launcherPath -WorkingDirectory $Destination -PassThru
  $null = $started.Handle  # keeps the exit code readable once it has ended
  if ($started.WaitForExit($StartCheckSeconds * 1000) -and $started.ExitCode -ne 0) {
    throw ('The new launcher did not start (exit status ' + $started.ExitCode +
      '). The previous launcher was put back.')
  }
  $newLauncherRuns = $true
  Set-Content -LiteralPath $resultFile -Value 'OK' -Encoding ASCII
} catch {
  $message = $_.Exception.Message
  # The new launcher runs and stays, whatever could not be recorded after it started.
  if ($newLauncherRuns) { exit 1 }
  foreach ($entry in $replaced) {
    $backup = Join-Path $backupDir $entry
    if (Test-Path -LiteralPath $backup) {
      Set-FileInPlace $backup (Join-Path $Destination $entry)
    }
  }
  Set-Content -LiteralPath $resultFile -Value $message -Encoding UTF8
  # Two launchers must not run at once.
  if ($launcherStillRunning) { exit 1 }
  Start-Process -FilePath $launcherPath -WorkingDirectory $Destination
}
